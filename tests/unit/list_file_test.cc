// The files of a send: FILE and @LIST arguments mixed, a list's odd lines
// (CR LF, spaces, empty lines), and the lists that cannot be read.
#include "control/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/harness.h"

namespace morva {
namespace {

using Paths = std::vector<std::string>;

TEST(ListPathsTest, OneLineIsOnePathAsBoardsWriteThem) {
  struct Case {
    const char* name;
    std::string text;
    Paths paths;
  };
  const std::vector<Case> cases = {
      {"lf", "a\nb\n", {"a", "b"}},
      {"cr_lf", "a\r\nb\r\n", {"a", "b"}},
      {"no_last_end", "a\nb", {"a", "b"}},
      {"spaces_kept", " lead\ttab\ntrail \nin side\r\n", {" lead\ttab", "trail ", "in side"}},
      {"empty_lines", "\n\r\na\n\n\r\nb\n\n", {"a", "b"}},
      {"lone_cr_kept_inside", "a\rb\n", {"a\rb"}},
      {"nothing", "", {}},
      {"only_ends", "\r\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(list_paths(c.text), c.paths) << c.name;
}

TEST(SendPathsTest, FilesAndListsMixInTheirOrder) {
  ScratchDir dir;
  write_file(dir.file("one.lst"), "x one\r\n\r\nmissing in the middle\r\nx two\r\n");
  write_file(dir.file("two.lst"), "y\n");
  Paths paths;
  std::string error;
  ASSERT_TRUE(send_paths(
      {"first", "@" + dir.file("one.lst"), "@", "mid", "@" + dir.file("two.lst")}, &paths, &error))
      << error;
  // A missing file in a list is the engine's to report, as any FILE.
  EXPECT_EQ(paths, (Paths{"first", "x one", "missing in the middle", "x two", "@", "mid", "y"}));
}

// A line holding a NUL byte is that entry, whole: its open fails (no
// name in the system holds a NUL), where the name cut at the NUL would be
// another file, which is never sent in its place.
TEST(SendPathsTest, ALineHoldingANulIsThatEntrysErrorNotAShorterName) {
  ScratchDir dir;
  write_file(dir.file("b"), "the shorter name's file");
  const std::string nul_line = dir.file("b") + std::string("\0tail", 5);
  write_file(dir.file("nul.lst"), "a\n" + nul_line + "\r\nc\n");
  Paths paths;
  std::string error;
  ASSERT_TRUE(send_paths({"@" + dir.file("nul.lst")}, &paths, &error)) << error;
  EXPECT_EQ(paths, (Paths{"a", nul_line, "c"}));
  File file;
  EXPECT_FALSE(file.open_for_reading(nul_line));
  EXPECT_EQ(file.open_error(), "the name holds a NUL byte");
  std::string text;
  EXPECT_FALSE(read_file_prefix(nul_line, 100, &text, &error));
  EXPECT_EQ(error, "the name holds a NUL byte");
}

TEST(SendPathsTest, AListThatCannotBeReadIsAnError) {
  ScratchDir dir;
  write_file(dir.file("empty.lst"), "\r\n\n");
  write_file(dir.file("huge.lst"), std::string(kMostListBytes + 1, 'a'));
  struct Case {
    std::string argument;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"@" + dir.file("none.lst"), "list " + dir.file("none.lst") + ": No such file or directory"},
      {"@" + dir.path(), "list " + dir.path() + ": Is a directory"},
      {"@" + dir.file("empty.lst"), "list " + dir.file("empty.lst") + ": names no file"},
      {"@" + dir.file("huge.lst"), "list " + dir.file("huge.lst") + ": longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    Paths paths;
    std::string error;
    EXPECT_FALSE(send_paths({"a", c.argument}, &paths, &error)) << c.argument;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace morva
