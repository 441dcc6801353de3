/*
 * Checks the command-line splitter, the command table lookup and the value parsers with fixed
 * inputs, needing no window or running program. The larger tests loop over tables of cases and use
 * EXPECT checks, so one failing row does not hide the rows after it. Rejected input is tested
 * beside accepted input, mostly at the limits where a parser changes its answer.
 */
#include "tests/e2e/auto/ScriptLine.h"

#include <gtest/gtest.h>

namespace zentrel::e2e {
namespace {

TEST(SplitCommandLine, Table) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<std::string> words;
  };
  // Raw string literals let quotes and backslashes reach the splitter exactly as a script would
  // hold them.
  const Case cases[] = {
      {"blanks separate words", "  click  Zentrel START ", {"click", "Zentrel", "START"}},
      {"quotes keep blanks",
       R"(expect-text Zentrel status "Status: No device found")",
       {"expect-text", "Zentrel", "status", "Status: No device found"}},
      {"quotes inside a word join", R"(a"b c"d)", {"ab cd"}},
      {"empty quotes are an empty word",
       R"(expect-text Zentrel status "")",
       {"expect-text", "Zentrel", "status", ""}},
      {"backslash escapes inside quotes", R"("say \"hi\" \\ ok")", {R"(say "hi" \ ok)"}},
      {"backslash outside quotes is literal",
       R"(screenshot C:\tmp\a.bmp)",
       {"screenshot", R"(C:\tmp\a.bmp)"}},
      {"a comment ends the line", "wait-window Zentrel # main window", {"wait-window", "Zentrel"}},
      {"a quoted hash is text", R"(click Zentrel "#1")", {"click", "Zentrel", "#1"}},
      {"blank line", "   ", {}},
  };
  for (const auto& c : cases) {
    const SplitLine split = SplitCommandLine(c.line);
    // The error is checked as well because `words` means nothing once a quote is left open.
    EXPECT_EQ(split.error, "") << c.name;
    EXPECT_EQ(split.words, c.words) << c.name;
  }
  EXPECT_NE(SplitCommandLine(R"(click "Zentrel)").error, "") << "an open quote is an error";
}

TEST(CheckCommand, NamesAndArity) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool accepted;
  };
  // Limits count the words after the command name: the expect-rect row has five where six are
  // needed, and the expect-text row with only a window and a control has two where three are
  // needed.
  const Case cases[] = {
      {"optional time-out omitted", {"wait-window", "Zentrel"}, true},
      {"optional time-out given", {"wait-window", "Zentrel", "20"}, true},
      {"too many words", {"wait-window", "Zentrel", "20", "x"}, false},
      {"expect-text takes several alternatives", {"expect-text", "Zentrel", "status", "a", "b", "c"}, true},
      {"expect-text needs one text", {"expect-text", "Zentrel", "status"}, false},
      {"expect-rect needs four numbers", {"expect-rect", "Zentrel", "START", "16", "48", "121"}, false},
      {"unknown command", {"press", "Zentrel"}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    // Fresh for each row, since CheckCommand leaves the string alone on success and an old reason
    // would fail the emptiness check below.
    std::string reason;
    EXPECT_EQ(CheckCommand(c.words, reason).has_value(), c.accepted) << c.name << ": " << reason;
    EXPECT_EQ(reason.empty(), c.accepted) << c.name;
  }
}

TEST(ParseControlSelector, Kinds) {
  using Kind = ControlSelector::Kind;
  EXPECT_EQ(ParseControlSelector("status").kind, Kind::Status);
  EXPECT_EQ(ParseControlSelector("message").kind, Kind::Message);
  EXPECT_EQ(ParseControlSelector("client").kind, Kind::Client);
  // 65535 is 0xFFFF, the same control id that "message" stands for, yet the id: form keeps its own
  // kind.
  const ControlSelector id = ParseControlSelector("id:65535");
  EXPECT_EQ(id.kind, Kind::Id);
  EXPECT_EQ(id.id, 65535);
  // An "id:" without a number is an ordinary caption.
  const ControlSelector odd = ParseControlSelector("id:x");
  EXPECT_EQ(odd.kind, Kind::Caption);
  EXPECT_EQ(odd.caption, "id:x");
  EXPECT_EQ(ParseControlSelector("START and LOAD").caption, "START and LOAD");
}

TEST(ParseValues, TimeoutsAndFlags) {
  struct Case {
    const char* word;
    std::optional<int> ms;
  };
  // "0.05" proves that the fraction is padded on the right, giving 50 ms and not 5 or 500. "3600"
  // is the largest accepted value, "1." has an empty fraction and "1.2345" has one digit too many.
  const Case cases[] = {
      {"20", 20000},          {"2.5", 2500},         {"0.05", 50},         {"3600", 3600000},
      {"0", std::nullopt},  // no time to wait at all
      {"3601", std::nullopt}, {"-1", std::nullopt},  {"1.", std::nullopt}, {"1.2345", std::nullopt},
      {"", std::nullopt},     {"ten", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeoutMs(c.word), c.ms) << "'" << c.word << "'";
  EXPECT_EQ(ParseYesNo("yes"), true);
  EXPECT_EQ(ParseYesNo("0"), false);
  EXPECT_EQ(ParseYesNo("maybe"), std::nullopt);
  // The value needs more than 32 bits, so the conversion reports a range error instead of
  // wrapping.
  EXPECT_EQ(ParseInt("99999999999"), std::nullopt) << "overflow";
}

TEST(CaptionMatches, AcceleratorsAndShortcuts) {
  EXPECT_TRUE(CaptionMatches("Start and Load", "Start and Load"));
  EXPECT_TRUE(CaptionMatches("&Retry", "Retry"));
  // Covers both removals at once: the marker inside the word and everything from the tab on.
  EXPECT_TRUE(CaptionMatches("E&xit\tAlt+F4", "Exit"));
  EXPECT_TRUE(CaptionMatches("Save && Quit", "Save & Quit"));
  // A caption that is only the beginning of the wanted one does not match.
  EXPECT_FALSE(CaptionMatches("Start", "Start and Load"));
  EXPECT_FALSE(CaptionMatches("start", "Start")) << "captions are compared exactly";
}

TEST(MessageBoxButtonId, WindowsIds) {
  EXPECT_EQ(MessageBoxButtonId("OK"), 1);
  EXPECT_EQ(MessageBoxButtonId("Cancel"), 2);
  // Lower case here and capitals above show that the name is folded before the lookup.
  EXPECT_EQ(MessageBoxButtonId("retry"), 4);
  EXPECT_EQ(MessageBoxButtonId("Later"), std::nullopt);
}

}  // namespace
}  // namespace zentrel::e2e
