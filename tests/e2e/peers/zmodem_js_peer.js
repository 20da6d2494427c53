// zmodem.js (the library of web terminals) as a test peer on the stream
// socket it inherits as descriptor 3.
//
//   node zmodem_js_peer.js send FILE   offers FILE to the receiver there
//   node zmodem_js_peer.js recv FILE   takes the file offered into FILE
//
// The library is loaded from MORVA_ZMODEM_JS (the folder of its package).
// Exits 0 when the session ended with the file moved, 1 otherwise.
"use strict";
const fs = require("fs");
const net = require("net");
const path = require("path");

const Zmodem = require(process.env.MORVA_ZMODEM_JS || "zmodem.js");
const [mode, file] = process.argv.slice(2);
const line = new net.Socket({ fd: 3, readable: true, writable: true });

function finish(code, why) {
  if (why) process.stderr.write(String(why) + "\n");
  line.end(() => process.exit(code));
  setTimeout(() => process.exit(code), 2000);
}

function send(session) {
  const data = fs.readFileSync(file);
  session
    .send_offer({
      name: path.basename(file),
      size: data.length,
      mtime: fs.statSync(file).mtime,
      files_remaining: 1,
      bytes_remaining: data.length,
    })
    .then((xfer) => {
      if (!xfer) throw new Error("the file was skipped");
      return xfer.end(Array.from(data));
    })
    .then(() => session.close())
    .then(() => finish(0), (err) => finish(1, err));
}

function receive(session) {
  const pieces = [];
  let taken = false;
  session.on("offer", (xfer) => {
    xfer.on("input", (payload) => pieces.push(Buffer.from(payload)));
    xfer.accept().then(() => {
      fs.writeFileSync(file, Buffer.concat(pieces));
      taken = true;
    });
  });
  session.on("session_end", () => finish(taken ? 0 : 1, taken ? "" : "no file"));
  session.start();
}

const sentry = new Zmodem.Sentry({
  to_terminal() {},
  sender(octets) {
    line.write(Buffer.from(octets));
  },
  on_detect(detection) {
    const session = detection.confirm();
    if (session.type === "send") {
      if (mode !== "send") return finish(1, "the other side wants to receive");
      send(session);
    } else {
      if (mode !== "recv") return finish(1, "the other side wants to send");
      receive(session);
    }
  },
  on_retract() {},
});

line.on("data", (chunk) => {
  try {
    sentry.consume(Array.from(chunk));
  } catch (err) {
    finish(1, err);
  }
});
line.on("end", () => finish(1, "the line ended"));
line.on("error", (err) => finish(1, err));
