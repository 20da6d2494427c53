/*
 * Checks how a transfer's settings are read from a small text of eight fields, and how that text
 * is later replaced by a single result line. Most tests hand a string straight to
 * parse_parameter_text, which answers 1 or 0, fills a TransferParameters and can say what is
 * wrong. The file tests go through read_parameter_file with a Harness, which supplies the scratch
 * folder and the settings. The last tests cover the result line, first as a string, then written
 * over a parameter file.
 */
#include "control/parameter_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/harness.h"

namespace morva {
namespace {

// One text and the values it must give. The parity word sets two of them, data_bits and
// parity_code. The rest are compared only when `result` is not 0.
struct ReadCase {
  const char* text;
  int result;
  char direction;
  const char* file_name;
  int port_index;
  int64_t baud;
  int data_bits;
  int parity_code;
  int64_t screen_enabled;
  int64_t attribute;
  int64_t share;
};

class ParameterTextTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ParameterTextTest, ParsesFieldsAndDerivedSettings) {
  const ReadCase& c = GetParam();
  TransferParameters p;
  ASSERT_EQ(parse_parameter_text(c.text, p), c.result) << c.text;
  if (c.result == 0) return;
  EXPECT_EQ(p.direction, c.direction);
  EXPECT_EQ(p.file_name, c.file_name);
  EXPECT_EQ(p.port_index, c.port_index);
  EXPECT_EQ(p.baud, c.baud);
  EXPECT_EQ(p.data_bits, c.data_bits);
  EXPECT_EQ(p.parity_code, c.parity_code);
  // The text has no field for stop bits, so 1 is expected whatever the row says.
  EXPECT_EQ(p.stop_bits, 1);
  EXPECT_EQ(p.screen_enabled, c.screen_enabled);
  EXPECT_EQ(p.screen_attribute, c.attribute);
  EXPECT_EQ(p.share_open, c.share);
}

// In the first row "COM2" gives port index 1, and "none" gives 8 data bits with parity code 0. The
// parser checks form and not sense: a speed of -5 and an attribute of 287 both pass.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParameterTextTest,
    ::testing::Values(
        ReadCase{"s DEMO.TXT COM2 2400 none 1 31 0", 1, 's', "DEMO.TXT", 1, 2400, 8, 0, 1, 31, 0},
        ReadCase{"r up.bin COM1 9600 none 0 7 1\r\n", 1, 'r', "up.bin", 0, 9600, 8, 0, 0, 7, 1},
        // Fields spread over lines and tabs convert as on one line.
        ReadCase{"s\nA.TXT\n\tCOM2\n300\nnone\n1\n31\n0\n", 1, 's', "A.TXT", 1, 300, 8, 0, 1, 31,
                 0},
        // The port's fourth character picks COM2; anything else is COM1.
        ReadCase{"s a COM3 2400 none 1 31 0", 1, 's', "a", 0, 2400, 8, 0, 1, 31, 0},
        ReadCase{"s a AUX 2400 none 1 31 0", 1, 's', "a", 0, 2400, 8, 0, 1, 31, 0},
        ReadCase{"s a C2 2400 none 1 31 0", 1, 's', "a", 0, 2400, 8, 0, 1, 31, 0},
        ReadCase{"s a xyz2 2400 none 1 31 0", 1, 's', "a", 1, 2400, 8, 0, 1, 31, 0},
        // Parity: only a lower-case n gives 8 data bits.
        ReadCase{"s a COM1 2400 even 1 31 0", 1, 's', "a", 0, 2400, 7, 2, 1, 31, 0},
        ReadCase{"s a COM1 2400 odd 1 31 0", 1, 's', "a", 0, 2400, 7, 1, 1, 31, 0},
        ReadCase{"s a COM1 2400 N 1 31 0", 1, 's', "a", 0, 2400, 7, 0, 1, 31, 0},
        ReadCase{"s a COM1 2400 space 1 31 0", 1, 's', "a", 0, 2400, 7, 0, 1, 31, 0},
        // A speed that does not fit 16 bits is read whole (and refused later).
        ReadCase{"s a COM1 115200 none 1 287 0", 1, 's', "a", 0, 115200, 8, 0, 1, 287, 0},
        ReadCase{"s a COM1 -5 none 1 31 0", 1, 's', "a", 0, -5, 8, 0, 1, 31, 0}));

// All eight fields are needed, and a number needs at least one digit: a lone '+' at the end fails
// just as "fast" does.
TEST(ParameterTextTest, ShortOrMalformedLinesFail) {
  const char* failures[] = {
      "s a COM1 2400 none 1 31",  "s a COM1 fast none 1 31 0", "s a COM1 2400 none 1 x 0", "", "s",
      "s a COM1 2400 none 1 31 +"};
  for (const char* text : failures) {
    TransferParameters p;
    EXPECT_EQ(parse_parameter_text(text, p), 0) << text;
  }
}

TEST(ParameterTextTest, ANulEndsTheFileName) {
  using std::string_literals::operator""s;
  struct Case {
    // Has to be a std::string built with the s suffix, because a plain C string would end at the
    // NUL and the fields after it would be lost.
    std::string text;
    const char* file_name;
  };
  const Case cases[] = {
      {"s up.bin\0.exe COM2 2400 none 1 31 0"s, "up.bin"},
      {"s \0name COM2 2400 none 1 31 0"s, ""},
      {"s name\0 COM2 2400 none 1 31 0"s, "name"},
  };
  for (const Case& c : cases) {
    TransferParameters p;
    ASSERT_EQ(parse_parameter_text(c.text, p), 1) << c.file_name;
    EXPECT_EQ(p.file_name, c.file_name);
    EXPECT_EQ(p.port_index, 1);  // the fields after the word are read as ever
    EXPECT_EQ(p.share_open, 0);
  }
}

TEST(ParameterTextTest, LeadingBlankShiftsEveryField) {
  TransferParameters p;
  // " s a COM1 ..." reads direction ' ', file "s", port "a", then "COM1" as
  // the speed: not a number, so the read fails.
  EXPECT_EQ(parse_parameter_text(" s a COM1 2400 none 1 31 0", p), 0);
  // Here the shifted fields happen to fit: direction ' ', file "s", port "5", speed 2400, parity
  // "none", screen 1, attribute 31, share 0. The last 0 is left over and ignored.
  EXPECT_EQ(parse_parameter_text(" s 5 2400 none 1 31 0 0", p), 1);
  EXPECT_EQ(p.direction, ' ');
  EXPECT_EQ(p.file_name, "s");
}

TEST(ParameterTextTest, WordsAreBounded) {
  TransferParameters p;
  // A word of exactly kMaxFieldLength bytes is accepted and one byte more fails the read; the word
  // is not cut to fit. The parity word has the same limit.
  const std::string longest(kMaxFieldLength, 'x');
  EXPECT_EQ(parse_parameter_text("s " + longest + " COM1 2400 none 1 31 0", p), 1);
  EXPECT_EQ(p.file_name, longest);
  const std::string too_long(kMaxFieldLength + 1, 'x');
  EXPECT_EQ(parse_parameter_text("s " + too_long + " COM1 2400 none 1 31 0", p), 0);
  EXPECT_EQ(parse_parameter_text("s a COM1 2400 " + too_long + " 1 31 0", p), 0);
  // A huge number is clamped, never overflows.
  EXPECT_EQ(parse_parameter_text("s a COM1 99999999999999999999999 none 1 31 0", p), 1);
  // Only asks for a large positive value, so the exact limit of the clamping is left open.
  EXPECT_GT(p.baud, 9600);
}

TEST(ParameterTextTest, TellsWhatIsWrong) {
  const std::string too_long(kMaxFieldLength + 1, 'x');
  // Fields are counted from 1 with the direction as the first, so the file is field 2. The first
  // field that fails is the one reported: "s a COM1 -" complains of the speed, not of the parity
  // missing after it.
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "the file is empty"},
      {"s", "field 2 (file) is missing"},
      {"s   \n\t ", "field 2 (file) is missing"},
      {"s " + too_long + " COM1 2400 none 1 31 0", "field 2 (file) is longer than 255 bytes"},
      {"s a", "field 3 (port) is missing"},
      {"s a " + too_long, "field 3 (port) is longer than 255 bytes"},
      {"s a COM1", "field 4 (speed) is missing"},
      {"s a COM1 fast none 1 31 0", "field 4 (speed) is not a number"},
      {"s a COM1 -", "field 4 (speed) is not a number"},
      {"s a COM1 2400", "field 5 (parity) is missing"},
      {"s a COM1 2400 " + too_long + " 1 31 0", "field 5 (parity) is longer than 255 bytes"},
      {"s a COM1 2400 none", "field 6 (screen) is missing"},
      {"s a COM1 2400 none on 31 0", "field 6 (screen) is not a number"},
      {"s a COM1 2400 none 1", "field 7 (attribute) is missing"},
      {"s a COM1 2400 none 1 x 0", "field 7 (attribute) is not a number"},
      {"s a COM1 2400 none 1 31", "field 8 (share) is missing"},
      {"s a COM1 2400 none 1 31\n", "field 8 (share) is missing"},
      {"s a COM1 2400 none 1 31 +", "field 8 (share) is not a number"},
      {" s a COM1 2400 none 1 31 0", "field 4 (speed) is not a number"},
  };
  for (const auto& c : cases) {
    TransferParameters p;
    std::string problem;
    EXPECT_EQ(parse_parameter_text(c.text, p, &problem), 0) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
  TransferParameters p;
  // A successful read must not write to `problem`, so a caller cannot tell success by an empty
  // text and has to use the result.
  std::string problem = "untouched";
  EXPECT_EQ(parse_parameter_text("s a COM1 2400 none 1 31 0", p, &problem), 1);
  EXPECT_EQ(problem, "untouched");
}

TEST(ParameterFileTest, MissingFileFails) {
  Harness h;
  h.params.parameter_file_name = h.dir.file("absent.txt");
  EXPECT_EQ(read_parameter_file(h.params), 0);
  std::string problem;
  EXPECT_EQ(read_parameter_file(h.params, &problem), 0);
  EXPECT_EQ(problem, "No such file or directory");
  // A folder in place of the file must fail as well, with the system's own text for that error.
  h.params.parameter_file_name = h.dir.path();
  EXPECT_EQ(read_parameter_file(h.params, &problem), 0);
  EXPECT_EQ(problem, "Is a directory");
}

TEST(ParameterFileTest, ReadsTheNamedFile) {
  Harness h;
  h.write_parameter_file("r IN.DAT COM2 1200 none 1 30 1\n");
  ASSERT_EQ(read_parameter_file(h.params), 1);
  EXPECT_EQ(h.params.file_name, "IN.DAT");
  EXPECT_EQ(h.params.port_index, 1);
  EXPECT_EQ(h.params.share_open, 1);
}

struct ResultCase {
  const char* name;
  int64_t count;
  const char* line;
};

// The line is "0 ", the name, a space, the count padded on the left to seven places, then " -" and
// a carriage return with no line feed. 12345 gets two spaces of padding; a count of twelve digits
// is wider than the field and is written in full.
TEST(ResultLineTest, FormatsNameAndRightAlignedCount) {
  const ResultCase cases[] = {
      {"DEMO.TXT", 12345, "0 DEMO.TXT   12345 -\r"},
      {"a", 0, "0 a       0 -\r"},
      {"a", 1234567, "0 a 1234567 -\r"},
      {"a", 123456789012, "0 a 123456789012 -\r"},
      {"/srv/up/x.bin", 128, "0 /srv/up/x.bin     128 -\r"},
  };
  for (const ResultCase& c : cases) {
    EXPECT_EQ(format_result_line(c.name, c.count), c.line) << c.name << " " << c.count;
  }
}

TEST(ResultLineTest, ReplacesTheParameterFileWholly) {
  Harness h;
  // The old text is longer than the result line, so any of it that survived the write would show
  // up in the comparison below.
  h.write_parameter_file("s DEMO.TXT COM1 2400 none 1 31 0 and a long tail that must go\n");
  ASSERT_EQ(write_result_line(h.settings.parameter_file, "DEMO.TXT", 12345), 1);
  EXPECT_EQ(h.parameter_file(), "0 DEMO.TXT   12345 -\r");
}

TEST(ResultLineTest, UnwritableFolderReportsFailure) {
  Harness h;
  // Missing parent folders are not created; the write gives 0.
  EXPECT_EQ(write_result_line(h.dir.file("no/such/folder/param.txt"), "x", 1), 0);
}

}  // namespace
}  // namespace morva
