// qodem, a caller's terminal, on a telnet board of the tests'
// (peers/telnet_board.py): the board negotiates BINARY with qodem, as a
// board's menu does, and then hands the connection over to the program as
// built with --line telnet:fd:3. qodem, in BINARY already, does not answer
// our second request for it. Zmodem and Ymodem, downloads and uploads, of a
// file full of CR NUL, CR LF and 0xFF, checked byte for byte. qodem runs in
// tmux and is driven by its keys; the test skips when qodem (or tmux) is not
// at hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/process.h"
#include "testing/tmux_session.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 90000;
constexpr size_t kFileSize = 30000;

const std::string kBoard = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/telnet_board.py";

// Data full of the bytes a telnet line treats apart.
std::string telnet_heavy_data() {
  const std::vector<std::string> pieces = {std::string("\r\0", 2),   "\r\n",    "\xff", "\r\xff",
                                           std::string("\r\r\0", 3), "\xff\xff"};
  return bytes_among(pieces, kFileSize, 31);
}

// qodem's folder: its settings and a phone book of one entry, the board.
void write_qodem_folder(const std::string& dir, const std::string& files, int port) {
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  write_file(dir + "/qodemrc", "download_dir = " + files + "/dl\nupload_dir = " + files +
                                   "/ul\nworking_dir = " + files +
                                   "\nzmodem_autostart = true\nstart_in_phonebook = true\n"
                                   "exit_on_disconnect = false\nuse_external_telnet = false\n");
  write_file(
      dir + "/fonebook.txt",
      "# Qodem Phonebook\n#\n[entry]\nname=board\naddress=127.0.0.1\nport=" + std::to_string(port) +
          "\nusername=\npassword=\ntagged=false\ndoorway=config\nmethod=TELNET\n"
          "emulation=ANSI\ncodepage=CP437\nquicklearn=false\nuse_modem_cfg=true\n"
          "baud=115200\ndata_bits=8\nparity=none\nstop_bits=1\nxonxoff=false\n"
          "rtscts=true\nlock_dte_baud=true\ntimes_on=0\nuse_default_toggles=true\n"
          "toggles=0\nlast_call=0\nscript_filename=\ncapture_filename=\n"
          "translate_8bit_filename=\ntranslate_unicode_filename=\n"
          "keybindings_filename=\n");
}

std::string joined(const std::vector<std::string>& screen) {
  std::string s;
  for (const std::string& line : screen) s += line + "\n";
  return s;
}

struct QodemCase {
  const char* protocol;  // ours
  const char* key;       // qodem's protocol menu key
  bool download;         // else an upload from qodem
};

std::string qodem_name(const QodemCase& c) {
  return std::string(c.protocol) + (c.download ? "_download" : "_upload");
}

void PrintTo(const QodemCase& c, std::ostream* os) {
  *os << qodem_name(c);
}

class QodemTelnetTest : public ::testing::TestWithParam<QodemCase> {};

TEST_P(QodemTelnetTest, FileArrivesByteIdentical) {
  const QodemCase& c = GetParam();
  const std::string qodem = peer_program("qodem");
  if (qodem.empty()) GTEST_SKIP() << "qodem is not at hand (MORVA_PEERS_DIR)";
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string files = dir.file("files");
  for (const std::string& d : {files, files + "/dl", files + "/ul", dir.file("board")}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  }
  const std::string data = telnet_heavy_data();
  const std::string source = c.download ? dir.file("board/data.bin") : files + "/data.bin";
  const std::string target = c.download ? files + "/dl/data.bin" : dir.file("board/data.bin");
  write_file(source, data);

  LoopbackSocket listener(1);
  const std::string qodem_dir = dir.file("qodem");
  write_qodem_folder(qodem_dir, files, listener.port());
  ProcessOptions b;
  b.argv = {
      "/usr/bin/python3", kBoard,   MORVA_XFER_PATH, c.download ? "--send" : "--receive", "-p",
      c.protocol,         "--line", "telnet:fd:3"};
  if (c.download) {
    b.argv.push_back(source);
  } else {
    b.argv.insert(b.argv.end(), {"-d", dir.file("board")});
  }
  b.env["MORVA_LOG"] = dir.file("ours.log");
  b.inherit = {{3, listener.fd()}};
  Process board(b);
  listener.close();

  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start("cd " + TmuxSession::quote(files) + " && env LANG=C.UTF-8 HOME=" +
                             TmuxSession::quote(dir.path()) + " " + TmuxSession::quote(qodem) +
                             " --dotqodem-dir " + TmuxSession::quote(qodem_dir) + " --config " +
                             TmuxSession::quote(qodem_dir + "/qodemrc") + " --dial 1; sleep 600",
                         80, 25, "xterm"));
  auto wait_for = [&](const std::string& text) {
    std::vector<std::string> screen;
    for (int tries = 0; tries < 4 && !screen_holds(screen, text); ++tries) {
      screen = tmux.wait_for_screen(
          [&](const std::vector<std::string>& s) { return screen_holds(s, text); });
    }
    return screen_holds(screen, text) ? std::string() : joined(screen);
  };
  std::string missed = wait_for("Starting the transfer");
  ASSERT_EQ(missed, "") << "qodem did not reach the board";
  if (c.download) {
    if (std::string(c.key) != "z") {  // Zmodem starts by itself
      tmux.keys("NPage");
      ASSERT_EQ(missed = wait_for("Download Protocols"), "") << missed;
      tmux.keys(c.key);
    }
    ASSERT_EQ(missed = wait_for("Download Directory"), "") << missed;
    tmux.keys("Enter");
  } else {
    tmux.keys("PPage");
    ASSERT_EQ(missed = wait_for("Upload Protocols"), "") << missed;
    tmux.keys(c.key);
    ASSERT_EQ(missed = wait_for("Batch Upload File Entry"), "") << missed;
    tmux.keys("F4");
    tmux.keys("-l " + TmuxSession::quote(files + "/data.bin"));
    tmux.keys("F10");
  }
  ASSERT_TRUE(board.wait(kRunLimitMs)) << joined(lines_of(tmux.capture(false)));
  const std::string screen = joined(lines_of(tmux.capture(false)));
  EXPECT_EQ(board.captured_stderr(), "binary agreed\n");
  EXPECT_EQ(board.exit_status(), 0) << screen << read_file(dir.file("ours.log"));
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), data.size()) << screen;
  EXPECT_TRUE(got == data) << "received data differ";
  EXPECT_NE(read_file(dir.file("ours.log")).find("outcome=completed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, QodemTelnetTest,
                         ::testing::Values(QodemCase{"zmodem", "z", true},
                                           QodemCase{"zmodem", "z", false},
                                           QodemCase{"ymodem", "y", true},
                                           QodemCase{"ymodem", "y", false}),
                         [](const ::testing::TestParamInfo<QodemCase>& param_info) {
                           return qodem_name(param_info.param);
                         });

}  // namespace
}  // namespace morva
