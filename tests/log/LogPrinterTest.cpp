/*
 * Checks the reading side of the log: bytes written through WriteLog, damaged by hand or random go
 * to PrintLog, which puts readable lines on one stream, a numbered note about each skipped line on
 * the other, and returns how many it skipped. The fixture's clock starts at 8:07:39 and is moved
 * on by AdvanceSeconds, which makes the expected timestamps exact. The last test feeds the same
 * bytes to a LogPrinter piece by piece, calls Finish, and expects what PrintLog gave for the
 * whole.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "log/EventLog.h"
#include "tests/log/LogTestFixture.h"
#include "tools/LogPrinter.h"

namespace zentrel::testing {
namespace {

class LogPrinterTest : public LogFixture {};

TEST_F(LogPrinterTest, ReadsBackWhatWriteLogWrote) {
  OpenLog();
  WriteLog("Start Run Zentrel (Ver:2.1.0)");
  AdvanceSeconds(1);
  WriteLog("AT+%c%02X: %s", 'C', 0x99, "OK\r\n");  // device replies may end with CR LF
  AdvanceSeconds(1);
  for (int i = 0; i < 3; ++i) WriteLog("Status poll");
  AdvanceSeconds(7);
  // 0xA9 is -87, which swaps to -78 and with 220 added stands at 142; '|' is 124, which swaps
  // straight to 142. The key shifts both alike, so they coincide under any key.
  WriteLog("Caf\xE9 \xB0 \xA9");  // ANSI text; 0xA9 scrambles exactly like '|', which wins
  AdvanceSeconds(1);
  WriteLog("\x1B[2J");  // control characters are shown escaped, never sent to the terminal
  CloseLog();

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(tools::PrintLog(LogBytes(), out, err), 0u);
  EXPECT_EQ(out.str(),
            "2012-03-09  8:07:39  Start Run Zentrel (Ver:2.1.0)\n"
            "2012-03-09  8:07:40  AT+C99: OK\\r\\n\n"
            "2012-03-09  8:07:41  Status poll  (x3)\n"
            "2012-03-09  8:07:48  Caf\xE9 \xB0 |\n"
            "2012-03-09  8:07:49  \\x1B[2J\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(LogPrinterTest, NamesTheLinesItCannotReadAndGoesOn) {
  OpenLog();
  WriteLog("first");
  AdvanceSeconds(1);
  WriteLog("second");
  CloseLog();
  const std::string lines = LogBytes();
  // A scrambled message holds no CR or LF, so the first CR LF is the end of the first line.
  const std::size_t secondLine = lines.find("\r\n") + 2;

  struct Row {
    const char* name;
    std::string file;
    std::string out;
    std::string err;
  };
  // Line numbers count the file's lines, empty and skipped ones included. The last row keeps ten
  // bytes of the second line, "2012-03-09", and is reported although no line end follows.
  const Row rows[] = {
      {"empty file", "", "", ""},
      {"plain text between log lines", lines.substr(0, secondLine) + "hello\n" + lines.substr(secondLine),
       "2012-03-09  8:07:39  first\n2012-03-09  8:07:40  second\n",
       "line 2: not a Zentrel log line, skipped\n"},
      {"empty line", "\r\n" + lines, "2012-03-09  8:07:39  first\n2012-03-09  8:07:40  second\n",
       "line 1: not a Zentrel log line, skipped\n"},
      {"cut inside the prefix", lines.substr(0, secondLine + 10), "2012-03-09  8:07:39  first\n",
       "line 2: not a Zentrel log line, skipped\n"},
  };
  for (const Row& row : rows) {
    std::ostringstream out;
    std::ostringstream err;
    tools::PrintLog(row.file, out, err);
    EXPECT_EQ(out.str(), row.out) << row.name;
    EXPECT_EQ(err.str(), row.err) << row.name;
  }
}

TEST_F(LogPrinterTest, SurvivesGarbage) {
  std::mt19937 random(20120309);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string garbage(1 << 16, '\0');
  for (char& c : garbage) c = static_cast<char>(byte(random));
  // Valid prefixes followed by random bytes reach the unscrambling too.
  for (std::size_t at = 0; at + 40 < garbage.size(); at += 997)
    garbage.replace(at, 28, "\n2012-03-09  8:07:39 : [0] ");

  std::ostringstream out;
  std::ostringstream err;
  const std::size_t skipped = tools::PrintLog(garbage, out, err);
  EXPECT_GT(skipped, 0u);
  EXPECT_NE(err.str().find("line 1: "), std::string::npos);
}

// zentrel-log reads a file in pieces: wherever the pieces are cut (inside a
// CR LF, a prefix, a scrambled message) the output is what the whole file
// gives, and a line far longer than any log line is skipped without being
// held.
TEST_F(LogPrinterTest, PiecesOfAnySizeReadAsTheWholeFile) {
  OpenLog();
  // Neighbouring messages differ, so nothing collapses and the log has 40 lines. Steps of 0, 1 or
  // 2 seconds vary the timestamps.
  for (int i = 0; i < 40; ++i) {
    WriteLog("message %d", i % 7);
    AdvanceSeconds(i % 3);
  }
  CloseLog();
  const std::string file = LogBytes() + "\r\rplain\n\n" + std::string(100000, 'x') + "\r\n" + LogBytes();
  std::ostringstream wholeOut;
  std::ostringstream wholeErr;
  const std::size_t wholeSkipped = tools::PrintLog(file, wholeOut, wholeErr);
  ASSERT_EQ(wholeSkipped, 5u) << wholeErr.str();

  std::mt19937 random(20261216);
  // A limit of 1 cuts at every possible place, also between CR and LF, which must still count as
  // one line end.
  for (const std::size_t maxPiece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{300}}) {
    std::uniform_int_distribution<std::size_t> pieceSize(1, maxPiece);
    std::ostringstream out;
    std::ostringstream err;
    tools::LogPrinter printer(out, err);
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t size = std::min(pieceSize(random), file.size() - at);
      printer.Feed(std::string_view(file).substr(at, size));
      at += size;
    }
    // Until this call the printer cannot know whether a line without a line end is complete, so
    // the results are compared after it.
    printer.Finish();
    EXPECT_EQ(out.str(), wholeOut.str()) << "pieces of up to " << maxPiece;
    EXPECT_EQ(err.str(), wholeErr.str()) << "pieces of up to " << maxPiece;
    EXPECT_EQ(printer.skipped(), wholeSkipped);
  }
}

}  // namespace
}  // namespace zentrel::testing
