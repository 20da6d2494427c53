// A caller's real terminal, qodem, uploading a Ymodem batch to the built
// program in the shell it opens: qodem throws away what arrives while it
// closes each file and waits for a request of its own, so the batch lands
// whole only when the request for the next header goes again. Skipped
// when qodem is not there ($MORVA_PEERS_DIR, else /work/shared/peers) or
// tmux is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/tmux_session.h"

namespace morva {
namespace {

TEST(QodemTest, AYmodemBatchUploadLandsWhole) {
  const std::string qodem = peer_program("qodem");
  if (qodem.empty()) GTEST_SKIP() << "qodem is not at hand (MORVA_PEERS_DIR)";
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string home = dir.file("dotqodem");
  const std::string up = dir.file("up");
  const std::string rx = dir.file("rx");
  ASSERT_EQ(system(("mkdir -p " + home + " " + up + " " + rx + " " + dir.file("dl") + " " +
                    dir.file("work"))
                       .c_str()),
            0);
  write_file(home + "/qodemrc", "download_dir = " + dir.file("dl") + "\nupload_dir = " + up +
                                    "\nworking_dir = " + dir.file("work") +
                                    "\nzmodem_autostart = true\nstart_in_phonebook = true\n"
                                    "exit_on_disconnect = false\nuse_external_telnet = false\n");
  write_file(home + "/fonebook.txt",
             "[entry]\nname=local\naddress=localhost\nport=23\nmethod=SOCKET\nemulation=ANSI\n");
  const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(up + "/" + names[i], random_bytes(20000 * (i + 1) + 77, static_cast<int>(i)));
  }
  TmuxSession tmux(dir);
  // HOME too is the test's own: qodem keeps its lists (the last batch among
  // them) under it. The local shell keeps no history there, so that nothing
  // is written into the folder while it is removed.
  ASSERT_TRUE(tmux.start("HISTFILE=/dev/null HOME=" + dir.path() + " " + TmuxSession::quote(qodem) +
                             " --dotqodem-dir " + home + " --config " + home +
                             "/qodemrc --connect-method shell --connect local; sleep 120",
                         80, 25, "xterm"));
  std::vector<std::string> screen = tmux.wait_for_screen(
      [](const std::vector<std::string>& s) { return screen_holds(s, "TERMINAL mode"); });
  if (!screen_holds(screen, "TERMINAL mode")) GTEST_SKIP() << "qodem did not start";
  usleep(1000000);  // the local shell's prompt
  const std::string status = dir.file("status");
  const std::string log = dir.file("transfer.log");
  tmux.keys(TmuxSession::quote("MORVA_LOG=" + log + " " + MORVA_XFER_PATH +
                               " --receive -p ymodem -d " + rx + " 2>/dev/null; echo $? >" +
                               status) +
            " Enter");
  usleep(1500000);  // the program is up and asks with its "C"
  tmux.keys("PPage");
  screen = tmux.wait_for_screen(
      [](const std::vector<std::string>& s) { return screen_holds(s, "Your Choice"); });
  ASSERT_TRUE(screen_holds(screen, "Your Choice"));
  usleep(300000);
  tmux.keys("y");
  screen = tmux.wait_for_screen(
      [](const std::vector<std::string>& s) { return screen_holds(s, "Batch Upload File Entry"); });
  ASSERT_TRUE(screen_holds(screen, "Batch Upload File Entry"));
  tmux.keys("F4");  // an empty list, whatever qodem kept
  usleep(300000);
  for (const std::string& name : names) {
    tmux.keys("-l " + TmuxSession::quote(up + "/" + name));
    usleep(200000);
    tmux.keys("Down");
    usleep(200000);
  }
  screen = tmux.wait_for_screen(
      [&](const std::vector<std::string>& s) { return screen_holds(s, names.back()); });
  ASSERT_TRUE(screen_holds(screen, names.back())) << tmux.capture(false);
  tmux.keys("F10");
  // Three files of a few tens of KiB, each followed by a request qodem
  // does not hear and the one it does, five seconds later.
  ASSERT_TRUE(wait_for_file(status, 90000)) << tmux.capture(false);
  EXPECT_EQ(read_file(status), "0\n") << read_file(log);
  for (const std::string& name : names) {
    EXPECT_TRUE(file_exists(rx + "/" + name)) << name;
    EXPECT_TRUE(read_file(rx + "/" + name) == read_file(up + "/" + name)) << name;
  }
  const std::string records = read_file(log);
  size_t completed = 0;
  for (size_t at = records.find("outcome=completed"); at != std::string::npos;
       at = records.find("outcome=completed", at + 1)) {
    ++completed;
  }
  EXPECT_EQ(completed, names.size()) << records;
}

}  // namespace
}  // namespace morva
