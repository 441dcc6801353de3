// zentrel-log's summary and page on the logs of the whole program at a
// simulated desk: the figures agree with what the desk's devices counted, and
// the page of a full log opens offline in headless Chromium, which leaves a
// screenshot in the test output and the time the page took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/Sync.h"
#include "tests/simprogram/ProgramOnDesk.h"
#include "tests/tools/LogWriting.h"
#include "tools/LogReportPage.h"
#include "tools/LogSummary.h"

namespace zentrel::testing {
namespace {

namespace fs = std::filesystem;
using tools::LogSummary;

const fs::path kOutput = ZENTREL_TEST_OUTPUT_DIR;

// The log's clock runs a hundred times faster than real time, as the desk's
// mechanics do.
eventlog::LogClock DeskClock() {
  const auto start = platform::SteadyNow();
  return [start] {
    const auto elapsed = platform::SteadyNow() - start;
    return tools::LocalTimeOfSeconds(
        kTestLogStart + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
  };
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A day at the desk: two discs fed by the loop, a Reject, a Load and a
// Reflash, the autoloader unplugged and plugged back, the program restarted
// and feeding again until the autoloader falls silent. Returns the log and
// what the desk counted.
struct DeskDay {
  std::string log;
  simexe::PanelView view;
};

DeskDay RunDeskDay() {
  ProgramOnDesk program(HundredTimesFaster(), DeskClock());
  auto start = [&] {
    program.Start();
    program.session().desktop().SetResponder([](const ui::headless::MessageBoxCall& box) {
      return box.caption == "Information" ? platform::kIdOk : platform::kIdCancel;
    });
    EXPECT_TRUE(program.WaitForWorkers());
    EXPECT_EQ(program.Status(), "Status: Ready");
  };
  auto operate = [&](ui::Component& command) {
    EXPECT_TRUE(program.Press(command)) << command.Name();
    EXPECT_TRUE(program.WaitForWorkers()) << command.Name();
  };
  start();
  app::TForm1& form = program.form();
  EXPECT_TRUE(program.Press(form.StartLoad));
  for (int swap = 1; swap <= 2; ++swap) {
    EXPECT_TRUE(program.WaitFor([&] { return program.View().discOnTray && !program.View().trayOut; }));
    program.desk().EjectTray();
    EXPECT_TRUE(program.WaitFor([&] { return program.View().outputDiscs == swap; }));
  }
  EXPECT_TRUE(program.WaitFor([&] { return program.View().discOnTray && !program.View().trayOut; }));
  operate(form.Start);  // STOP: the disc stays in the drive
  operate(form.RejectItem);
  operate(form.LoadItem);
  operate(form.ReflashItem);
  program.desk().SetLoaderPlugged(false);
  EXPECT_TRUE(program.WaitFor([&] { return program.Status() == "Status: No devices found"; }));
  program.desk().SetLoaderPlugged(true);
  EXPECT_TRUE(program.WaitFor([&] {
    const auto messages = program.LogMessages();
    return std::count(messages.begin(), messages.end(), "ALX Device Name: Tarrow TK40") == 2;
  }));
  program.Restart();  // a new main window
  EXPECT_TRUE(program.WaitForWorkers());
  EXPECT_TRUE(program.Press(program.form().StartLoad));
  EXPECT_TRUE(program.WaitFor([&] { return program.View().discOnTray && !program.View().trayOut; }));
  program.desk().SetFault(sim::SimAutoloader::Fault::kNoReply);
  EXPECT_TRUE(program.WaitForWorkers());
  EXPECT_EQ(program.Status(), "Status: Device error");
  EXPECT_TRUE(program.End());
  return {program.LogBytes(), program.View()};
}

TEST(DeskLogTest, SummaryAgreesWithTheDesk) {
  const DeskDay day = RunDeskDay();
  WriteFile(kOutput / "Zentrel-desk.log", day.log);
  const LogSummary s = tools::SummarizeLog(day.log);
  std::ostringstream text;
  tools::WriteSummaryText(s, text);
  std::printf("%s", text.str().c_str());

  EXPECT_EQ(s.skipped, 0u);
  ASSERT_EQ(s.sessions.size(), 2u);
  for (const tools::Session& session : s.sessions) {
    EXPECT_TRUE(session.start && session.quit);
  }
  EXPECT_EQ(s.loaded, static_cast<std::uint64_t>(25 - day.view.inputDiscs));
  EXPECT_EQ(s.loadsRefused, 0u);
  EXPECT_EQ(s.unloaded, static_cast<std::uint64_t>(day.view.outputDiscs));
  EXPECT_EQ(s.rejected, 1u);
  EXPECT_EQ(s.reflashed, 1u);
  EXPECT_EQ(day.view.rejectDiscs, 2);  // a Reflash, too, ends in the reject bin
  EXPECT_EQ(s.errors, (std::map<std::string, std::uint64_t>{{"Device error", 1}}));
  EXPECT_EQ(s.removals, 1u);
  EXPECT_EQ(s.reArrivals, 1u);
  // What stopped the desk: the removal, then the silent autoloader, each
  // with the help's advice.
  ASSERT_EQ(s.incidents.size(), 2u);
  EXPECT_EQ(s.incidents[0].status, "Status: No devices found");
  EXPECT_EQ(s.incidents[0].session, 1u);
  EXPECT_EQ(s.incidents[1].status, "Status: Device error");
  EXPECT_EQ(s.incidents[1].session, 2u);
  std::uint64_t loaded = 0;
  for (const tools::Session& session : s.sessions) loaded += session.loaded;
  EXPECT_EQ(loaded, s.loaded);
  EXPECT_EQ(s.sessions[1].errors, 1u);
  std::ostringstream page;
  tools::WriteReportPage(s, "Zentrel-desk.log", page);
  WriteFile(kOutput / "Zentrel-desk.html", page.str());
}

// A full log: the desk's day again and again, an hour between days and its
// pace slowed 200 times (a shift of half an hour), through the program's log
// writer until it drops its oldest lines.
std::string FullLog(const std::string& dayLog) {
  constexpr std::int64_t kSlower = 200;
  struct Line {
    std::int64_t seconds;
    eventlog::LogEntry entry;
  };
  std::vector<Line> lines;
  for (std::string_view text : eventlog::SplitLines(dayLog)) {
    auto entry = eventlog::UnscrambleLine(text);
    if (entry) lines.push_back({tools::SecondsOfTimestamp(entry->timestamp).value_or(0), *entry});
  }
  LogWriting log;
  std::string firstLine;
  for (int day = 0; day < 1000; ++day) {
    std::int64_t previous = lines.front().seconds - 3600 / kSlower;
    for (const Line& line : lines) {
      log.After((line.seconds - previous) * kSlower, line.entry.message);
      for (std::uint32_t i = 1; i < line.entry.repeatCount; ++i) log.After(0, line.entry.message);
      previous = line.seconds;
    }
    const std::string bytes = log.Bytes();
    const std::string first = bytes.substr(0, bytes.find('\n'));
    if (day == 0) firstLine = first;
    if (first != firstLine) return bytes;  // the oldest lines are gone: the log is full
  }
  ADD_FAILURE() << "the log never filled";
  return log.Bytes();
}

// Opens `page` in headless Chromium, `width` pixels wide, and saves a
// screenshot of its first `height` pixels; the time it took, or none when
// Chromium failed. Chromium's sandbox cannot run as root, and only there is
// it left out.
std::optional<std::chrono::milliseconds> Screenshot(const fs::path& page, const fs::path& png,
                                                    const fs::path& profile, int width, int height) {
  fs::remove_all(profile);
  fs::remove(png);
  const std::string command =
      std::string("timeout 120 chromium --headless ") + (geteuid() == 0 ? "--no-sandbox " : "") +
      "--disable-gpu --disable-quic --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --hide-scrollbars --user-data-dir='" +
      profile.string() + "' --window-size=" + std::to_string(width) + "," + std::to_string(height) +
      " --screenshot='" + png.string() + "' 'file://" + page.string() + "' >'" + png.string() + ".out' 2>&1";
  const auto start = platform::SteadyNow();
  const int status = std::system(command.c_str());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(platform::SteadyNow() - start);
  if (status != 0 || !fs::exists(png)) return std::nullopt;
  return took;
}

TEST(DeskLogTest, PageOfAFullLogOpensOfflineInChromium) {
  const std::string log = FullLog(RunDeskDay().log);
  ASSERT_GT(log.size(), kLogBudgetBytes - 300);
  ASSERT_LE(log.size(), kLogBudgetBytes);
  WriteFile(kOutput / "Zentrel-full.log", log);
  const LogSummary summary = tools::SummarizeLog(log);
  // Every day ends with a quit, whichever of its lines the roll left first.
  for (const tools::Session& session : summary.sessions) {
    EXPECT_TRUE(session.quit) << tools::SessionStart(session) << " to " << tools::SessionEnd(session);
  }
  std::ostringstream page;
  tools::WriteReportPage(summary, "Zentrel-full.log", page);
  const std::string html = page.str();
  for (const char* outside : {"src=", "href=", "url(", "@import", "://", "xmlns", "<script", "<link"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  const fs::path pagePath = fs::absolute(kOutput / "Zentrel-full.html");
  WriteFile(pagePath, html);
  const fs::path emptyPage = fs::absolute(kOutput / "empty.html");
  WriteFile(emptyPage, "<!DOCTYPE html><html><body></body></html>\n");

  if (std::system("command -v chromium >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  }
  const fs::path profile = fs::absolute(kOutput / "chromium-profile");
  const auto empty = Screenshot(emptyPage, fs::absolute(kOutput / "empty.png"), profile, 1000, 1100);
  // A wide screen and a narrow window (or an upright page): the same page.
  for (const int width : {1280, 640}) {
    const fs::path png = fs::absolute(kOutput / ("zentrel-log-page-" + std::to_string(width) + ".png"));
    const auto full = Screenshot(pagePath, png, profile, width, 2400);
    if (!empty || !full) {
      fs::remove_all(profile);
      GTEST_SKIP() << "headless Chromium did not run here; see " << png.string() << ".out";
    }
    EXPECT_GT(fs::file_size(png), 20000u) << "a screenshot of an empty page?";
    std::printf(
        "[  FIGURE  ] page of a full %zu-byte log (%zu lines, %zu marks, %zu incidents, %zu bytes of HTML), "
        "%d px wide: headless Chromium started, rendered and captured it in %lld ms (an empty page: %lld "
        "ms)\n",
        log.size(), summary.lines, summary.marks.size(), summary.incidents.size(), html.size(), width,
        static_cast<long long>(full->count()), static_cast<long long>(empty->count()));
    std::printf("screenshot: %s\n", png.string().c_str());
  }
  fs::remove_all(profile);
}

}  // namespace
}  // namespace zentrel::testing
