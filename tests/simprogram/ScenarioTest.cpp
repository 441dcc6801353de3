/*
 * Feeds scenario texts to ParseScenario and checks the fields it sets, the exact error strings it
 * gives and how ErrorSummary shortens a long list of them. A parse yields a scenario and its
 * errors together, so a text with bad lines still gives the values of its good ones, and ok()
 * tells whether there were errors. The texts are written in the tests, except in the last one,
 * which reads the shipped files from ZENTREL_SCENARIO_DIR. The tests share no state.
 */
#include "sim/program/Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zentrel::simexe {
namespace {

using Fault = sim::SimAutoloader::Fault;

TEST(ScenarioTest, EmptyTextGivesTheDefaultMachine) {
  const ScenarioParse parse = ParseScenario("");
  ASSERT_TRUE(parse.ok());
  const Scenario& s = parse.scenario;
  EXPECT_EQ(s.model, "TK40");
  EXPECT_EQ(s.ProductId(), 0x0611);
  EXPECT_EQ(s.driveLetter, 'E');
  EXPECT_EQ(s.inputDiscs, 25);
  EXPECT_TRUE(s.loaderPlugged);
  EXPECT_TRUE(s.drivePlugged);
  EXPECT_EQ(s.fault, Fault::kNone);
  EXPECT_EQ(s.trayTravelMs, 1200u);
}

// Where the test above pins a default, this text gives another value, so an ignored key would
// show. It also mixes layouts: a trailing comment, a CRLF ending, a blank line, a leading tab,
// repeated spaces and a last line without a newline. The lower-case model and drive letter must
// come out in upper case.
TEST(ScenarioTest, ReadsEveryKey) {
  const ScenarioParse parse = ParseScenario(
      "# comment line\n"
      "model rv70   # any case\n"
      "drive-letter f\r\n"
      "\n"
      "hub external\n"
      "registered-by serial\n"
      "input-discs 3\n"
      "tray out\n"
      "disc-on-tray yes\n"
      "loader-plugged no\n"
      "drive-plugged no\n"
      "fault garbage\n"
      "volume-write-access no\n"
      "arrival-stage-ms 0\n"
      "time-scale 0.25\n"
      "tray-travel-ms 10\n"
      "status-reply-ms 1\n"
      "init-ms 2\n"
      "load-ms 3\n"
      "\tunload-ms   4  ");
  // The message is evaluated only when the assertion fails, so front() is not called on an empty
  // list after a good parse.
  ASSERT_TRUE(parse.ok()) << parse.errors.front();
  const Scenario& s = parse.scenario;
  EXPECT_EQ(s.model, "RV70");
  EXPECT_EQ(s.ProductId(), 0x0635);
  EXPECT_EQ(s.driveLetter, 'F');
  EXPECT_EQ(s.hub, HubPlacement::kExternal);
  EXPECT_EQ(s.registration, Registration::kSerial);
  EXPECT_EQ(s.inputDiscs, 3);
  EXPECT_TRUE(s.trayOut);
  EXPECT_TRUE(s.discOnTray);
  EXPECT_FALSE(s.loaderPlugged);
  EXPECT_FALSE(s.drivePlugged);
  EXPECT_EQ(s.fault, Fault::kGarbage);
  EXPECT_FALSE(s.volumeWriteAccess);
  EXPECT_EQ(s.arrivalStageMs, 0u);
  EXPECT_DOUBLE_EQ(s.timeScale, 0.25);
  // The times come out as written, not scaled: load-ms 3 stays 3 although time-scale is 0.25.
  const auto timing = s.LoaderTiming();
  EXPECT_EQ(s.trayTravelMs, 10u);
  EXPECT_EQ(timing.statusReplyMs, 1u);
  EXPECT_EQ(timing.initMs, 2u);
  EXPECT_EQ(timing.loadMs, 3u);
  EXPECT_EQ(timing.unloadStepMs, 4u);
}

TEST(ScenarioTest, RejectsBadLinesAndNamesThem) {
  struct Case {
    const char* comment;
    const char* text;
    const char* error;  // the first error, exactly
  };
  // Several rows sit just past a limit: C before D, 1000 after 999, 10001 after 10000. The
  // overflow row does not fit in 32 bits and must get the range error rather than wrap. A time
  // scale of 0 is refused in text, although code can set the field to 0 directly. The duplicate
  // row shows that blank lines count in the numbering.
  const Case cases[] = {
      {"unknown key", "modle TK40", "line 1: unknown key 'modle'"},
      {"key without value", "model", "line 1: 'model' takes one value"},
      {"two values", "model TK40 TK62", "line 1: 'model' takes one value"},
      {"unknown model", "model TK99", "line 1: model: unknown model (TK40, TK62, TK64, RV70 or TK60)"},
      {"C: is the system disk", "drive-letter C",
       "line 1: drive-letter: expected a drive letter from D to Z"},
      {"two letters", "drive-letter EF", "line 1: drive-letter: expected a drive letter from D to Z"},
      {"negative count", "input-discs -1", "line 1: input-discs: expected a disc count from 0 to 999"},
      {"count too large", "input-discs 1000", "line 1: input-discs: expected a disc count from 0 to 999"},
      {"timing with unit", "load-ms 1.5s", "line 1: load-ms: expected milliseconds from 0 to 300000"},
      {"timing overflow", "load-ms 99999999999", "line 1: load-ms: expected milliseconds from 0 to 300000"},
      {"stages too far apart", "arrival-stage-ms 10001",
       "line 1: arrival-stage-ms: expected milliseconds from 0 to 10000"},
      {"zero time scale", "time-scale 0", "line 1: time-scale: expected a factor above 0 and at most 10"},
      {"not a number", "time-scale fast", "line 1: time-scale: expected a factor above 0 and at most 10"},
      {"flag", "loader-plugged maybe", "line 1: loader-plugged: expected yes or no"},
      {"unknown fault", "fault smoke",
       "line 1: fault: unknown fault (none, silent, refusals, garbage, late, split, endless, stuck-read or "
       "hung-read)"},
      {"duplicate key", "model TK40\n\nmodel TK62", "line 3: 'model' already given on line 1"},
  };
  for (const Case& c : cases) {
    const ScenarioParse parse = ParseScenario(c.text);
    // Must stop the test here, because front() below needs at least one error.
    ASSERT_FALSE(parse.ok()) << c.comment;
    EXPECT_EQ(parse.errors.front(), c.error) << c.comment;
  }
}

TEST(ScenarioTest, ABadLineLeavesTheDefaultAndTheOtherLinesCount) {
  const ScenarioParse parse =
      ParseScenario("input-discs many\ninput-discs 7\nmodel TK62\nbogus\ninput-discs 8\n");
  EXPECT_EQ(parse.errors,
            (std::vector<std::string>{"line 1: input-discs: expected a disc count from 0 to 999",
                                      "line 4: unknown key 'bogus'",
                                      "line 5: 'input-discs' already given on line 2"}));
  // A refused value gives nothing: the key is given by the line that was taken.
  EXPECT_EQ(parse.scenario.inputDiscs, 7);
  EXPECT_EQ(parse.scenario.model, "TK62");
}

// However many lines are wrong, what the program shows stays short: the
// first errors, then how many more there are.
TEST(ScenarioTest, ManyErrorsAreSummedUp) {
  struct Case {
    int badLines;
    std::string lastLine;
  };
  // The cases lie around the limit of ten errors shown: 10 bad lines are listed in full, 11 give
  // ten and "1 more error" in the singular, and 1000000 leave 999990.
  for (const Case& c : {Case{1, "line 1: unknown key 'bogus'"}, Case{10, "line 10: unknown key 'bogus'"},
                        Case{11, "... and 1 more error"}, Case{1000000, "... and 999990 more errors"}}) {
    std::string text;
    for (int i = 0; i < c.badLines; ++i) text += "bogus\n";
    const ScenarioParse parse = ParseScenario(text);
    // The count covers every bad line, however few the summary shows.
    EXPECT_EQ(parse.errorCount, static_cast<std::size_t>(c.badLines));
    const std::string summary = ErrorSummary(parse);
    // With a single line there is no newline: rfind gives npos, adding 1 wraps to 0, and the whole
    // summary is compared. A newline at the end of the summary would make this last line empty and
    // fail the check.
    EXPECT_EQ(summary.substr(summary.rfind('\n') + 1), c.lastLine) << c.badLines << " bad lines";
    // Ten errors and the closing line make eleven lines, which ten newlines separate.
    EXPECT_LE(std::count(summary.begin(), summary.end(), '\n'), 10) << c.badLines << " bad lines";
  }
}

// The scenario files shipped with the program must stay readable.
TEST(ScenarioTest, ShippedScenariosParse) {
  for (const char* name : {"default.scn", "e2e.scn", "e2e-unplugged.scn", "slow.scn"}) {
    std::ifstream file(std::string(ZENTREL_SCENARIO_DIR) + "/" + name);
    // A file that cannot be opened ends the test here; otherwise its empty text would parse
    // without error and pass.
    ASSERT_TRUE(file) << name;
    std::stringstream text;
    text << file.rdbuf();
    const ScenarioParse parse = ParseScenario(text.str());
    // Only an expectation, so one bad file does not keep the later ones from being checked.
    EXPECT_TRUE(parse.ok()) << name << ": " << (parse.ok() ? "" : parse.errors.front());
  }
}

}  // namespace
}  // namespace zentrel::simexe
