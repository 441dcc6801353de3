// The operator is told, without a box that stops anything, when the event
// log cannot be saved and when it is saved again: in the main window's
// caption, in the tray icon's tip, and once by a balloon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "discovery/DiscoveryLock.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/MemoryLogFiles.h"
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
  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::uint64_t offset,
                      std::string_view bytes) override {
    return held ? FileError::kInUse : files_.WriteTail(path, expectedSize, offset, bytes);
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
  LogSaveNoticeTest() {
    machine_.SetTimeScale(0);
    platform::InstallMachine(&machine_);
    ResetControllerState();
    discovery::ResetDiscoveryForTests();
    ResetLogForTests(
        files_, [] { return eventlog::LocalTime{2026, 5, 4, 10, 20, 30}; },
        [this] { return eventlog::SteadyTime(std::chrono::seconds(steadySeconds_.load())); });
    session_ = std::make_unique<ui::headless::Session>();
  }
  ~LogSaveNoticeTest() override {
    session_.reset();
    ResetLogForTests();
    discovery::ResetDiscoveryForTests();
  }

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
  bool CaptionBecomes(TForm1& form, const std::string& caption) {
    return session_->RunUntil([&] { return form.Caption() == caption; }, 5s);
  }
  ui::headless::NotifyIconCall LastIconCall() { return session_->desktop().NotifyIconCalls().back(); }

  sim::SimMachine machine_;
  HeldLogFiles files_;
  std::atomic<long long> steadySeconds_{0};
  std::unique_ptr<ui::headless::Session> session_;
};

TEST_F(LogSaveNoticeTest, FailureAndRecoveryShowInTheCaptionAndTipAndEachGetsOneBalloon) {
  TForm1& form = CreateMainWindow();
  Minimise(form);
  ASSERT_TRUE(controllerState().trayIconAdded);

  files_.held = true;
  LogLater("AT+C00: OK");
  ASSERT_TRUE(CaptionBecomes(form, kFailing));
  ui::headless::NotifyIconCall call = LastIconCall();
  EXPECT_EQ(call.operation, platform::kNimModify);
  EXPECT_EQ(call.data.uFlags, platform::kNifTip | platform::kNifInfo);
  EXPECT_STREQ(call.data.szTip, kFailing.c_str());
  EXPECT_STREQ(call.data.szInfoTitle, "Zentrel");
  EXPECT_STREQ(call.data.szInfo,
               "The log cannot be saved (in use by another program). Its messages are kept until it can be.");
  EXPECT_EQ(call.data.dwInfoFlags, platform::kNiifWarning);

  files_.held = false;
  LogLater("AT+C00: OK");
  ASSERT_TRUE(CaptionBecomes(form, "Zentrel"));
  call = LastIconCall();
  EXPECT_EQ(call.data.uFlags, platform::kNifTip | platform::kNifInfo);
  EXPECT_STREQ(call.data.szTip, "Zentrel");
  EXPECT_STREQ(call.data.szInfo, "The log is saved again.");
  EXPECT_EQ(call.data.dwInfoFlags, platform::kNiifInfo);

  // A second failure in the same run changes the caption and the tip only.
  files_.held = true;
  LogLater("Load disc error");
  ASSERT_TRUE(CaptionBecomes(form, kFailing));
  call = LastIconCall();
  EXPECT_EQ(call.data.uFlags, platform::kNifTip);
  EXPECT_STREQ(call.data.szTip, kFailing.c_str());
  EXPECT_TRUE(session_->desktop().MessageBoxes().size() == 1u) << "only the worker's question";
  EndRun();
}

TEST_F(LogSaveNoticeTest, ALogThatCannotBeSavedFromTheStartIsShownAtOnceAndInTheIconAddedLater) {
  files_.held = true;
  TForm1& form = CreateMainWindow();
  ASSERT_TRUE(CaptionBecomes(form, kFailing)) << "the start line could not be saved";
  Minimise(form);
  const ui::headless::NotifyIconCall call = LastIconCall();
  EXPECT_EQ(call.operation, platform::kNimAdd);
  EXPECT_STREQ(call.data.szTip, kFailing.c_str());
  EndRun();
}

}  // namespace
}  // namespace zentrel::app
