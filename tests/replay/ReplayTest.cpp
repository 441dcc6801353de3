// Replays of kept logs under the deterministic scheduler: each session of
// each log in regressions/ gives the verdict recorded for it, two logs
// edited by hand differ where the edit makes the program write otherwise,
// and a log from before the channel barrier gives that verdict, not a
// fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "tests/replay/Replay.h"
#include "tests/replay/ReplayScript.h"

namespace zentrel::replay {
namespace {

const std::string kRegressions = ZENTREL_REPLAY_REGRESSIONS;

Verdict ReplayKept(const std::string& log, std::size_t session = 0) {
  const Script script = ReadScriptFile(kRegressions + "/" + log, session);
  EXPECT_TRUE(script.ok()) << log << ": " << script.refusal;
  return Replay(script, 1);
}

std::string Explain(const Verdict& verdict) {
  std::string text = verdict.word;
  if (verdict.difference)
    text += "\n  original: " + verdict.difference->original + "\n  replay: " + verdict.difference->replay;
  if (verdict.failure) text += "\n  " + verdict.failure->detail;
  return text + "\n" + verdict.trace;
}

// Two logs edited by hand: the program writes otherwise right after the
// edit.
TEST(ReplayBitesTest, AnEditedReplyShowsWhereTheProgramWritesOtherwise) {
  struct Row {
    const char* log;
    std::size_t line;
    const char* original;
    const char* replay;
  };
  const Row rows[] = {
      // A status reply among an unload's confirmations changed to tray-in:
      // the tray is confirmed once less, the program waits for one more, and
      // its unload fails where the original goes on.
      {"unload-confirmation-tray-in.log", 45, "AT+G01: AT+O", "Unload disc error"},
      // A refusal changed to "AT+O": the unload goes on and closes the tray
      // where the original reports the empty tray.
      {"refusal-carried-out.log", 30, "No disc in the tray", "CD/DVD tray to close"},
  };
  for (const Row& row : rows) {
    const Verdict verdict = ReplayKept(row.log);
    ASSERT_TRUE(verdict.difference) << row.log << ": " << Explain(verdict);
    EXPECT_EQ(verdict.difference->line, row.line) << row.log;
    EXPECT_EQ(verdict.difference->original, row.original) << row.log;
    EXPECT_EQ(verdict.difference->replay, row.replay) << row.log;
    EXPECT_FALSE(verdict.failure) << row.log << ": " << Explain(verdict);
  }
}

TEST(ReplayBitesTest, ALogFromBeforeTheBarrierIsNoFault) {
  const Verdict verdict = ReplayKept("before-the-barrier.log");
  EXPECT_TRUE(verdict.agrees) << Explain(verdict);
  EXPECT_EQ(verdict.word, "written before the channel barrier");
  EXPECT_EQ(verdict.named.at("written before the channel barrier"), 1u);
}

struct Kept {
  std::string log;
  std::size_t session;
  std::string commit;
  std::string verdict;
};

std::vector<Kept> KeptVerdicts() {
  std::ifstream file(kRegressions + "/VERDICTS");
  std::vector<Kept> kept;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Kept entry;
    fields >> entry.log >> entry.session >> entry.commit;
    std::getline(fields >> std::ws, entry.verdict);
    kept.push_back(entry);
  }
  return kept;
}

// Every session kept gives its recorded verdict; a change in the program or
// the replay that changes one shows here, and scripts/replay.sh --record
// records them again when the change was meant.
TEST(ReplayRegressionsTest, EachKeptSessionGivesItsVerdict) {
  const std::vector<Kept> kept = KeptVerdicts();
  ASSERT_GT(kept.size(), 100u) << "the kept verdicts are missing";
  const auto started = platform::SteadyNow();
  int agreeing = 0;
  for (const Kept& entry : kept) {
    const Script script = ReadScriptFile(kRegressions + "/" + entry.log, entry.session);
    const Verdict verdict = Replay(script, 1);
    agreeing += verdict.agrees ? 1 : 0;
    EXPECT_EQ(verdict.word, entry.verdict)
        << entry.log << " session " << entry.session << " (recorded at " << entry.commit
        << "): " << Explain(verdict)
        << "repeat: " << RepeatCommand(kRegressions + "/" + entry.log, entry.session, 1);
  }
  const double seconds = std::chrono::duration<double>(platform::SteadyNow() - started).count();
  std::printf("[  FIGURE  ] replay regressions: %zu sessions replayed in %.1f s, %d agree\n", kept.size(),
              seconds, agreeing);
}

}  // namespace
}  // namespace zentrel::replay
