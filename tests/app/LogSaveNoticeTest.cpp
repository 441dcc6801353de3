// The operator is told, without a box that stops anything, when the event
// log cannot be saved and when it is saved again: in the tray icon's tip,
// and once each by a balloon.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::app {
namespace {

using namespace std::chrono_literals;
using eventlog::FileError;

const std::string kFailing = "Zentrel: the log cannot be saved (in use by another program)";

// The log's files in memory; while `held`, every write fails as if another
// program held the log.
class HeldLogFiles final : public eventlog::LogFileSystem {
 public:
  std::atomic<bool> held{false};

  FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override {
    return files_.ReadTail(path, maxBytes, bytes);
  }
  FileError WriteWhole(const std::string& path, std::string_view bytes) override {
    return held ? FileError::kInUse : files_.WriteWhole(path, bytes);
  }
  FileError Flush(const std::string& path) override { return files_.Flush(path); }
  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::string_view expectedEnd,
                      std::uint64_t offset, std::string_view bytes) override {
    return held ? FileError::kInUse : files_.WriteTail(path, expectedSize, expectedEnd, offset, bytes);
  }
  FileError Replace(const std::string& from, const std::string& to) override {
    return held ? FileError::kInUse : files_.Replace(from, to);
  }
  bool Remove(const std::string& path) override { return files_.Remove(path); }
  bool Exists(const std::string& path) override { return files_.Exists(path); }

 private:
  testing::MemoryLogFiles files_;
};

class LogSaveNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.SetTimeScale(0);
    testing::ResetProcessForTests(
        &machine_, files_, [] { return eventlog::LocalTime{2026, 5, 4, 10, 20, 30}; },
        [this] { return eventlog::SteadyTime(std::chrono::seconds(steadySeconds_.load())); });
    session_ = std::make_unique<ui::headless::Session>();
  }
  void TearDown() override { testing::EndTest(session_, &machine_); }

  // The start on a machine without the autoloader: the initialisation
  // worker waits on "No device found" until the end of the run.
  TForm1& CreateMainWindow() {
    TForm1* form = session_->app().CreateForm<TForm1>();
    form->Show();
    EXPECT_TRUE(session_->desktop().WaitForPendingBox(5s));
    return *form;
  }
  void EndRun() {
    ASSERT_TRUE(session_->desktop().AnswerPendingBox(platform::kIdCancel));
    ASSERT_TRUE(session_->RunUntil([&] { return session_->app().Terminated(); }, 5s));
    session_->app().Finish(5s);
  }
  void Minimise(TForm1& form) { form.Perform(ui::kWmSysCommand, ui::kScMinimize, 0); }
  // Logs a message once the wait after a failed save is over.
  void LogLater(const char* message) {
    steadySeconds_ += 61;
    WriteLog("%s", message);
  }
  // Runs the window's messages until the icon has been changed `count` times
  // in all; then the changes.
  std::vector<ui::headless::NotifyIconCall> IconCallsOnceThereAre(std::size_t count) {
    EXPECT_TRUE(
        session_->RunUntil([&] { return session_->desktop().NotifyIconCalls().size() >= count; }, 5s));
    return session_->desktop().NotifyIconCalls();
  }

  sim::SimMachine machine_;
  HeldLogFiles files_;
  std::atomic<long long> steadySeconds_{0};
  std::unique_ptr<ui::headless::Session> session_;
};

TEST_F(LogSaveNoticeTest, FailureAndRecoveryShowInTheTipAndEachGetsOneBalloon) {
  TForm1& form = CreateMainWindow();
  Minimise(form);
  ASSERT_TRUE(controllerState().trayIconAdded);
  ASSERT_EQ(IconCallsOnceThereAre(1).size(), 1u);

  files_.held = true;
  LogLater("AT+C00: OK");
  ui::headless::NotifyIconCall call = IconCallsOnceThereAre(2).back();
  EXPECT_EQ(call.operation, platform::kNimModify);
  EXPECT_EQ(call.data.uFlags, platform::kNifTip | platform::kNifInfo);
  EXPECT_STREQ(call.data.szTip, kFailing.c_str());
  EXPECT_STREQ(call.data.szInfoTitle, "Zentrel");
  EXPECT_STREQ(call.data.szInfo,
               "The log cannot be saved (in use by another program). Its newest messages are kept in memory "
               "until it can be, but lost if Zentrel ends first.");
  EXPECT_EQ(call.data.dwInfoFlags, platform::kNiifWarning);
  EXPECT_EQ(form.Caption(), "Zentrel") << "the caption is how a second copy finds this window";

  files_.held = false;
  LogLater("AT+C00: OK");
  call = IconCallsOnceThereAre(3).back();
  EXPECT_EQ(call.data.uFlags, platform::kNifTip | platform::kNifInfo);
  EXPECT_STREQ(call.data.szTip, "Zentrel");
  EXPECT_STREQ(call.data.szInfo, "The log is saved again.");
  EXPECT_EQ(call.data.dwInfoFlags, platform::kNiifInfo);

  // A second failure in the same run changes the tip only.
  files_.held = true;
  LogLater("Load disc error");
  call = IconCallsOnceThereAre(4).back();
  EXPECT_EQ(call.data.uFlags, platform::kNifTip);
  EXPECT_STREQ(call.data.szTip, kFailing.c_str());
  EXPECT_EQ(session_->desktop().MessageBoxes().size(), 1u) << "only the worker's question";
  EndRun();
}

// While the window is shown there is no icon yet: it is added to tell the
// operator, and a minimise then only hides the window.
TEST_F(LogSaveNoticeTest, ALogThatCannotBeSavedWhileTheWindowIsShownAddsTheIconToTell) {
  files_.held = true;
  TForm1& form = CreateMainWindow();
  const std::vector<ui::headless::NotifyIconCall> calls = IconCallsOnceThereAre(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, platform::kNimAdd);
  EXPECT_STREQ(calls[0].data.szTip, kFailing.c_str());
  EXPECT_EQ(calls[1].operation, platform::kNimModify);
  EXPECT_EQ(calls[1].data.dwInfoFlags, platform::kNiifWarning);
  EXPECT_TRUE(controllerState().trayIconAdded);
  EXPECT_TRUE(form.Visible());

  Minimise(form);
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(session_->desktop().NotifyIconCalls().size(), 2u) << "the icon is there already";
  EndRun();
}

// A notice the shell could not show (it was not there yet, at log-on, or
// had gone, before a restart) is shown when the shell comes back and
// broadcasts "TaskbarCreated"; it counts as told only once it was shown.
TEST_F(LogSaveNoticeTest, ANoticeTheShellRefusedIsShownWhenTheShellComes) {
  struct {
    const char* name;
    bool iconBeforeTheFailure;  // minimised (the icon added) before the shell went away
  } const rows[] = {{"the shell not there yet", false}, {"the shell gone after the icon was added", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    TForm1& form = CreateMainWindow();
    if (row.iconBeforeTheFailure) Minimise(form);
    const std::size_t before = session_->desktop().NotifyIconCalls().size();
    session_->desktop().SetShellRefusesIcons(true);
    files_.held = true;
    LogLater("AT+C00: OK");
    const std::size_t refused = IconCallsOnceThereAre(before + 1).size();
    session_->ProcessMessages();

    session_->desktop().SetShellRefusesIcons(false);
    session_->desktop().RestartShell();
    session_->RunUntil([&] { return session_->desktop().IconCount() == 1; }, 5s);
    session_->ProcessMessages();
    std::vector<ui::headless::NotifyIconCall> calls = session_->desktop().NotifyIconCalls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(refused));
    const auto balloon = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
      return call.accepted && (call.data.uFlags & platform::kNifInfo) != 0;
    });
    ASSERT_NE(balloon, calls.end()) << "the notice was never shown";
    EXPECT_EQ(balloon->data.dwInfoFlags, platform::kNiifWarning);
    EXPECT_STREQ(balloon->data.szTip, kFailing.c_str());
    EXPECT_TRUE(controllerState().trayIconAdded);
    EndRun();
  }
}

}  // namespace
}  // namespace zentrel::app
