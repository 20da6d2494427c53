// A Zmodem receiver built on the zmodem.js library (from npm), for the
// end-to-end tests: its standard input is a socket that is the line; each
// file offered is stored in FOLDER under the last component of the name
// the sender gave.
//
// usage: node zmodem_js_receive.js FOLDER [SKIP]   (NODE_PATH finds zmodem.js)
// A file named SKIP is skipped in mid-transfer, once its first data came,
// as a web terminal's user who cancels one file of a batch.
// Exit status 0 once the session ended with every file stored; 2 when the
// line closed before that; 3 when the other side did not send; 4 after 20
// seconds.
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const Zmodem = require('zmodem.js');

const folder = process.argv[2];
const skip_name = process.argv[3];
const line = new net.Socket({fd: 0, readable: true, writable: true});
let ended = false;
let pending = 0;

function finish(status) {
  line.end();
  setTimeout(() => process.exit(status), 100);
}

const sentry = new Zmodem.Sentry({
  to_terminal() {},
  sender(octets) {
    line.write(Buffer.from(octets));
  },
  on_retract() {},
  on_detect(detection) {
    const session = detection.confirm();
    if (session.type !== 'receive') {
      finish(3);
      return;
    }
    session.on('offer', (xfer) => {
      ++pending;
      const name = path.basename(xfer.get_details().name);
      if (name === skip_name) {
        let skipped = false;
        xfer.on('input', () => {
          if (skipped) return;
          skipped = true;
          xfer.skip();
          if (--pending === 0 && ended) finish(0);
        });
      }
      xfer.accept().then((payloads) => {
        const parts = payloads.map((p) => Buffer.from(p));
        fs.writeFileSync(path.join(folder, name), Buffer.concat(parts));
        if (--pending === 0 && ended) finish(0);
      });
    });
    session.on('session_end', () => {
      ended = true;
      if (pending === 0) finish(0);
    });
    session.start();
  },
});

line.on('data', (bytes) => sentry.consume(Array.from(bytes)));
line.on('end', () => process.exit(ended && pending === 0 ? 0 : 2));
line.on('error', () => process.exit(2));
setTimeout(() => process.exit(4), 20000);
