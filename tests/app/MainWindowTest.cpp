// The main window on the headless framework: start-up, the close decision,
// the control sets, the tray icon and its callback, About and help.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/SingleCopy.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LambdaThread.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::app {
namespace {

using namespace std::chrono_literals;

using zentrel::testing::EndTest;
using zentrel::testing::LambdaThread;
using zentrel::testing::MemoryLogFiles;
using zentrel::testing::ResetProcessForTests;

const std::string kQuitDashes(69, '-');

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.SetTimeScale(0);  // the workers' pauses cost nothing
    Start();
  }
  void TearDown() override { EndTest(session_, &machine_); }

  // A fresh process: shared state, log and window framework.
  void Start() {
    ResetProcessForTests(&machine_, files_, [] { return eventlog::LocalTime{2026, 5, 4, 10, 20, 30}; });
    files_.Remove(kLogFileName);
    session_ = std::make_unique<ui::headless::Session>();
  }
  // The end of one run and the start of the next, as two runs of the program.
  void Restart() {
    EndTest(session_, &machine_);
    Start();
  }

  ui::headless::Session& session() { return *session_; }

  // The program's start on a machine without the autoloader: the window is
  // created and shown, and its initialisation worker asks "No device found"
  // and waits for the answer (the session's end answers Cancel).
  TForm1& CreateMainWindow() {
    TForm1* form = session().app().CreateForm<TForm1>();
    form->Show();
    const auto question = session().desktop().WaitForPendingBox(5s);
    EXPECT_TRUE(question && question->text == "No device found");
    return *form;
  }

  // Ends the run as the operator would on this machine: Cancel to the
  // start-up question, unless a row already answered it, ends the program
  // (or ends the worker quietly when the window was closed meanwhile); the
  // end of the program then waits for the worker and destroys the windows.
  void EndRun() {
    if (session().desktop().WaitForPendingBox(0ms)) {
      ASSERT_TRUE(session().desktop().AnswerPendingBox(platform::kIdCancel));
    }
    ASSERT_TRUE(session().RunUntil([&] { return session().app().Terminated(); }, 5s));
    session().app().Finish(5s);
    EXPECT_EQ(ui::Thread::LiveCount(), 0u);
  }

  // The boxes shown besides the initialisation worker's question.
  std::vector<ui::headless::MessageBoxCall> OtherBoxes() {
    std::vector<ui::headless::MessageBoxCall> boxes;
    for (const auto& box : session().desktop().MessageBoxes()) {
      if (box.text != "No device found") boxes.push_back(box);
    }
    return boxes;
  }

  std::vector<std::string> LogMessages() {
    std::string bytes;
    files_.ReadTail(kLogFileName, std::string::npos, bytes);  // all of it
    std::vector<std::string> messages;
    for (std::string_view line : eventlog::SplitLines(bytes)) {
      auto entry = eventlog::UnscrambleLine(line);
      messages.push_back(entry ? entry->message : "<unreadable>");
    }
    return messages;
  }

  void Minimise(TForm1& form) { form.Perform(ui::kWmSysCommand, ui::kScMinimize | 0x2, 0); }

  sim::SimMachine machine_;
  MemoryLogFiles files_;
  std::unique_ptr<ui::headless::Session> session_;
};

TEST_F(MainWindowTest, CreationResetsTheMarkersAndModesAndStartsTheLog) {
  ControllerState& state = controllerState();
  state.loaderPresent = '\0';
  state.drivePresent = '\0';
  state.loadVariant = state.refreshMode = state.rejectMode = true;
  CreateMainWindow();
  EXPECT_EQ(state.loaderPresent, '0');
  EXPECT_EQ(state.drivePresent, '0');
  EXPECT_FALSE(state.loadVariant || state.refreshMode || state.rejectMode);
  const auto lines = LogMessages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Start Run Zentrel (Ver:2.1.0)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
  EndRun();
}

TEST_F(MainWindowTest, ALogAlreadyOpenGetsNoSecondStartLine) {
  OpenLog();
  WriteLog("earlier");
  CreateMainWindow();
  const auto lines = LogMessages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Start Run Zentrel (Ver:2.1.0)"), 0);
  EndRun();
}

// Every way a close of the main window can start, with its outcome.
struct CloseCase {
  const char* name;
  bool loopRunning;           // a feeding loop exists and is asked to run
  std::optional<int> answer;  // the answer to the exit confirmation, when asked
  std::function<void(TForm1&, ui::headless::Session&)> start;
  bool quits;
  bool asked;
  bool quitRequested;
  bool autoRunRequested;
};

void PressMinimise(TForm1& form, ui::headless::Session&) {
  form.Perform(ui::kWmSysCommand, ui::kScMinimize | 0x2, 0);
}
void PressCloseBox(TForm1& form, ui::headless::Session&) {
  form.Perform(ui::kWmSysCommand, ui::kScClose, 0);
}
void PressAltF4(TForm1& form, ui::headless::Session&) {
  form.Perform(ui::kWmSysCommand, ui::kScClose | 0x3, 0);  // low bits are the system's own
}
void ChooseFileExit(TForm1& form, ui::headless::Session& session) {
  ASSERT_TRUE(session.UserClick(form.QuitAutozentrel1));
}
void ChooseTrayExitWhileHidden(TForm1& form, ui::headless::Session& session) {
  PressMinimise(form, session);
  ASSERT_FALSE(form.Visible());
  ASSERT_TRUE(session.UserClick(form.Exit1));
}
// The initialisation worker's Cancel: it sets quitRequested, then sends
// WM_CLOSE and waits until the main thread has handled it.
void CancelNoDeviceQuestion(TForm1&, ui::headless::Session& session) {
  ASSERT_TRUE(session.desktop().AnswerPendingBox(platform::kIdCancel));
  ASSERT_TRUE(session.RunUntil([&] { return session.app().Terminated(); }, 5s));
}

TEST_F(MainWindowTest, CloseDecisions) {
  const CloseCase cases[] = {
      // The minimise command hides without asking, even while the loop runs.
      {"minimise, idle", false, std::nullopt, PressMinimise, false, false, false, false},
      {"minimise, loop running", true, std::nullopt, PressMinimise, false, false, false, true},
      // The close commands end the program; while the loop runs, after asking.
      {"close box, idle", false, std::nullopt, PressCloseBox, true, false, true, false},
      {"Alt+F4, loop running, OK", true, platform::kIdOk, PressAltF4, true, true, true, false},
      {"File > Exit, loop running, Cancel", true, platform::kIdCancel, ChooseFileExit, false, true, false,
       true},
      {"File > Exit, idle", false, std::nullopt, ChooseFileExit, true, false, true, false},
      {"tray Exit while hidden, loop running, OK", true, platform::kIdOk, ChooseTrayExitWhileHidden, true,
       true, true, false},
      {"Cancel of the no-device question", false, std::nullopt, CancelNoDeviceQuestion, true, false, true,
       false},
  };
  for (const CloseCase& row : cases) {
    SCOPED_TRACE(row.name);
    Restart();
    ui::headless::Session& session = this->session();
    TForm1* form = &CreateMainWindow();
    ControllerState& state = controllerState();
    state.autoRunBusy = row.loopRunning;
    state.autoRunRequested = row.loopRunning;
    if (row.answer) session.desktop().QueueAnswer(*row.answer);

    row.start(*form, session);

    EXPECT_EQ(session.app().Terminated(), row.quits);
    EXPECT_EQ(state.quitRequested, row.quitRequested);
    EXPECT_EQ(state.autoRunRequested, row.autoRunRequested);
    const auto boxes = OtherBoxes();
    if (row.asked) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Zentrel is running, do you want to exit?");
      EXPECT_EQ(boxes[0].caption, "Information");
      EXPECT_EQ(boxes[0].style, platform::kMbOkCancel | platform::kMbIconInformation);
      EXPECT_EQ(boxes[0].owner, form->Handle());
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    const auto lines = LogMessages();
    if (row.quits) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "Quit Zentrel");
      EXPECT_EQ(lines.back(), kQuitDashes);
      EXPECT_FALSE(IsLogOpen());
    } else {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "Quit Zentrel"), 0);
      // A refused quit leaves the window as it was; a minimise hid it.
      EXPECT_EQ(form->Visible(), row.asked);
      EXPECT_FALSE(state.hidingToTray);
    }
    // The row's pretended loop is gone; the run ends as the operator ends it.
    state.autoRunBusy = false;
    state.autoRunRequested = false;
    EndRun();
  }
}

TEST_F(MainWindowTest, ControlSetsNeverEnableTheStopItemsAndLeaveExitAndHelpAlone) {
  TForm1& form = CreateMainWindow();
  form.EnableControls();
  // Workers call the sets from their own threads.
  std::atomic<bool> disabled{false};
  ui::StartThread<LambdaThread>([&] {
    form.DisableControls();
    disabled = true;
  });
  ASSERT_TRUE(session().RunUntil([&] { return disabled.load(); }, 5s));
  const std::vector<ui::Component*> deviceCommands = {
      &form.Start,       &form.StartLoad,     &form.Load,       &form.UnLoad,
      &form.StartItem,   &form.StartLoadItem, &form.StopItem,   &form.StopUnLoadItem,
      &form.ReflashItem, &form.LoadItem,      &form.UnLoadItem, &form.RejectItem};
  for (ui::Component* command : deviceCommands) EXPECT_FALSE(command->Enabled()) << command->Name();
  const std::vector<ui::Component*> untouched = {&form.QuitAutozentrel1,
                                                 &form.AutozentrelHelp1,
                                                 &form.About1,
                                                 &form.Autozentrel1,
                                                 &form.Tool1,
                                                 &form.Help1,
                                                 &form.Show1,
                                                 &form.Exit1};
  for (ui::Component* item : untouched) EXPECT_TRUE(item->Enabled()) << item->Name();

  form.EnableControls();
  for (ui::Component* command : deviceCommands) {
    const bool stopItem = command == &form.StopItem || command == &form.StopUnLoadItem;
    EXPECT_EQ(command->Enabled(), !stopItem) << command->Name();
  }
  EndRun();
}

TEST_F(MainWindowTest, TheTrayIconIsAddedAtTheFirstMinimiseAndDeletedAtTheEnd) {
  TForm1& form = CreateMainWindow();
  Minimise(form);
  form.Show();
  Minimise(form);
  auto calls = session().desktop().NotifyIconCalls();
  ASSERT_EQ(calls.size(), 1u) << "added once per run";
  const platform::NotifyIconData& data = calls[0].data;
  EXPECT_EQ(calls[0].operation, platform::kNimAdd);
  EXPECT_EQ(data.cbSize, 488u);
  EXPECT_EQ(data.hWnd, static_cast<std::uint32_t>(form.Handle()));
  EXPECT_EQ(data.uID, 1006u);
  EXPECT_EQ(data.uFlags, platform::kNifMessage | platform::kNifIcon | platform::kNifTip);
  EXPECT_EQ(data.uCallbackMessage, 0x8064u);
  EXPECT_EQ(data.hIcon, static_cast<std::uint32_t>(form.Image1.PictureHandle()));
  EXPECT_NE(data.hIcon, 0u);
  EXPECT_STREQ(data.szTip, "Zentrel");
  EXPECT_FALSE(form.Visible());

  EndRun();
  calls = session().desktop().NotifyIconCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, platform::kNimDelete);
  EXPECT_TRUE(calls[1].accepted);
  EXPECT_EQ(session().desktop().IconCount(), 0u);
}

// A second copy started while the first runs (here hidden in the tray)
// brings the first copy's window back to the front and ends at once: no
// window of its own, nothing written to the log.
TEST_F(MainWindowTest, ASecondCopyShowsTheFirstAndEndsWithoutLogging) {
  ASSERT_TRUE(ClaimOnlyCopy(session().backend())) << "the first copy";
  TForm1& form = CreateMainWindow();
  Minimise(form);
  ASSERT_FALSE(form.Visible());
  std::string logBefore;
  files_.ReadTail(kLogFileName, kLogBudgetBytes, logBefore);

  EXPECT_EQ(RunProgram(session().backend()), 0);
  EXPECT_EQ(session().app().Forms().size(), 1u);
  session().ProcessMessages();
  EXPECT_TRUE(form.Visible());
  std::string logAfter;
  files_.ReadTail(kLogFileName, kLogBudgetBytes, logAfter);
  EXPECT_EQ(logAfter, logBefore);
  EndRun();
}

// A copy that is ending keeps its claim until its process ends, and its
// window answers no more: a second copy started then waits for it and starts.
TEST_F(MainWindowTest, ASecondCopyStartedWhileTheFirstEndsWaitsAndStarts) {
  ASSERT_TRUE(ClaimOnlyCopy(session().backend())) << "the first copy";
  CreateMainWindow();  // its window stays findable while it ends
  auto second = std::async(std::launch::async, [this] { return ClaimOnlyCopy(session().backend()); });
  // The first copy's thread handles no message while it ends.
  platform::SleepFor(700ms);
  session().desktop().ReleaseProgramInstance("Global\\Zentrel.OneCopy");  // its process ended
  EXPECT_TRUE(second.get()) << "the second copy gave up";
  EXPECT_TRUE(OtherBoxes().empty());
  EndRun();
}

// The claim held, and no window of the copy that holds it answers: a copy of
// another log-on session (its window is not on this desktop), or one that
// hangs. The operator is told, and this copy ends.
TEST_F(MainWindowTest, ACopyThatCannotReachTheRunningOneTellsItsOperator) {
  ASSERT_TRUE(ClaimOnlyCopy(session().backend())) << "the copy running elsewhere";
  session().desktop().QueueAnswer(platform::kIdOk);
  EXPECT_FALSE(ClaimOnlyCopy(session().backend(), 300ms));
  auto boxes = session().desktop().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Zentrel is already running in another session on this computer.");
  EXPECT_EQ(boxes[0].caption, "Information");
  EXPECT_EQ(boxes[0].style, platform::kMbIconInformation);

  // A window of this desktop whose thread never answers.
  struct HungCopyWindow : ui::Form {
    HungCopyWindow() { SetCaption("Zentrel"); }
  };
  session().app().CreateForm<HungCopyWindow>();
  session().desktop().QueueAnswer(platform::kIdOk);
  auto hung = std::async(std::launch::async, [this] { return ClaimOnlyCopy(session().backend(), 300ms); });
  EXPECT_FALSE(hung.get());
  boxes = session().desktop().MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Zentrel is already running but does not answer.");
  EXPECT_EQ(boxes[1].caption, "Warning");
  EXPECT_EQ(boxes[1].style, platform::kMbIconWarning);
}

// The quit closes the start-up question that is up, and no worker's box
// appears after it: a worker asking one then is answered Cancel at once.
TEST_F(MainWindowTest, TheQuitClosesAWorkersBoxAndNoneAppearsAfterIt) {
  TForm1& form = CreateMainWindow();
  ASSERT_TRUE(session().UserClick(form.QuitAutozentrel1));
  ASSERT_TRUE(session().app().Terminated());
  EXPECT_TRUE(ui::Thread::WaitForAll(2s)) << "the start-up worker still waits for its answer";
  EXPECT_FALSE(session().desktop().WaitForPendingBox(0ms)) << "the question is still up";

  std::atomic<int> answer{0};
  ui::StartThread<LambdaThread>([&answer, &form] {
    answer = platform::desktop().MessageBox(form.Handle(), "No device found", "Warning",
                                            platform::kMbRetryCancel | platform::kMbIconWarning);
  });
  EXPECT_TRUE(ui::Thread::WaitForAll(2s)) << "a box after the quit waits for an answer";
  EXPECT_EQ(answer, platform::kIdCancel);
  EXPECT_EQ(session().desktop().MessageBoxes().size(), 1u) << "only the question shown before the quit";
  const auto lines = LogMessages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "User press retry button"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "User press cancel button"), 0);
  session().app().Finish(5s);
}

TEST_F(MainWindowTest, AProgramEndedWithoutMinimiseDeletesNoIcon) {
  CreateMainWindow();
  EndRun();
  EXPECT_TRUE(session().desktop().NotifyIconCalls().empty());
}

TEST_F(MainWindowTest, ARefusedIconKeepsTheWindowReachableAndIsTriedAgain) {
  TForm1& form = CreateMainWindow();
  session().desktop().SetShellRefusesIcons(true);  // the shell is not ready yet
  Minimise(form);
  EXPECT_TRUE(form.Visible()) << "no icon: hiding would leave no way back";
  EXPECT_FALSE(controllerState().trayIconAdded);

  session().desktop().SetShellRefusesIcons(false);
  Minimise(form);
  EXPECT_FALSE(form.Visible());
  EXPECT_TRUE(controllerState().trayIconAdded);
  EXPECT_EQ(session().desktop().IconCount(), 1u);
  const auto calls = session().desktop().NotifyIconCalls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const auto& call) { return call.operation == platform::kNimAdd; }),
            2);
  EndRun();
}

// The shell may answer an add too late and report a failure although it
// added the icon. That icon is found and used at the next minimise, and
// deleted at the end; it is deleted at the end even when no minimise could
// confirm it.
TEST_F(MainWindowTest, AnIconTheShellAddedDespiteAReportedFailureIsUsedAndDeleted) {
  for (const bool confirmedLater : {true, false}) {
    SCOPED_TRACE(confirmedLater ? "confirmed at the next minimise" : "never confirmed");
    Restart();
    TForm1& form = CreateMainWindow();
    session().desktop().SetShellTimesOut(true);
    Minimise(form);
    EXPECT_TRUE(form.Visible()) << "not known to exist: hiding would leave no way back";
    EXPECT_EQ(session().desktop().IconCount(), 1u);
    session().desktop().SetShellTimesOut(false);
    if (confirmedLater) {
      Minimise(form);
      EXPECT_FALSE(form.Visible());
      EXPECT_TRUE(controllerState().trayIconAdded);
      EXPECT_EQ(session().desktop().IconCount(), 1u);
    }

    EndRun();
    EXPECT_EQ(session().desktop().IconCount(), 0u) << "an icon was left behind";
  }
}

TEST_F(MainWindowTest, AShellRestartAddsTheIconAgain) {
  TForm1& form = CreateMainWindow();
  session().desktop().RestartShell();
  session().ProcessMessages();
  EXPECT_EQ(session().desktop().IconCount(), 0u) << "no icon before the first minimise";

  Minimise(form);
  session().desktop().RestartShell();
  session().ProcessMessages();
  EXPECT_EQ(session().desktop().IconCount(), 1u);
  EXPECT_FALSE(form.Visible());

  // If the shell refuses it now, the hidden window comes back instead.
  session().desktop().SetShellRefusesIcons(true);
  session().desktop().RestartShell();
  session().ProcessMessages();
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(controllerState().trayIconAdded);
  EndRun();
}

TEST_F(MainWindowTest, TrayCallback) {
  struct TrayCase {
    const char* name;
    std::uint32_t mouseMessage;
    bool cursorFails;
    bool shows;
    bool popup;
  };
  const TrayCase cases[] = {
      {"left button released", ui::kWmLButtonUp, false, true, false},
      {"right button released", ui::kWmRButtonUp, false, false, true},
      {"right button released, no cursor position", ui::kWmRButtonUp, true, true, false},
      {"left button pressed", ui::kWmLButtonDown, false, false, false},
      {"right button pressed", ui::kWmRButtonDown, false, false, false},
      {"double click", ui::kWmLButtonDblClk, false, false, false},
      {"mouse move", ui::kWmMouseMove, false, false, false},
  };
  TForm1& form = CreateMainWindow();
  session().desktop().SetCursor(700, 500);
  for (const TrayCase& row : cases) {
    SCOPED_TRACE(row.name);
    Minimise(form);
    ASSERT_FALSE(form.Visible());
    session().desktop().SetCursorFails(row.cursorFails);
    const std::size_t popupsBefore = session().backend().Popups().size();
    const std::size_t foregroundBefore = session().desktop().ForegroundCalls().size();
    ASSERT_TRUE(platform::desktop().PostMessage(form.Handle(), kWmTrayNotify, kTrayIconId, row.mouseMessage));
    session().ProcessMessages();
    EXPECT_EQ(form.Visible(), row.shows);
    const auto popups = session().backend().Popups();
    ASSERT_EQ(popups.size(), popupsBefore + (row.popup ? 1 : 0));
    if (row.popup) {
      EXPECT_EQ(popups.back().menu, "PopupMenu1");
      EXPECT_EQ(popups.back().x, 700);
      EXPECT_EQ(popups.back().y, 500);
      const auto foreground = session().desktop().ForegroundCalls();
      ASSERT_EQ(foreground.size(), foregroundBefore + 1) << "the window comes to the foreground first";
      EXPECT_EQ(foreground.back(), form.Handle());
    }
  }
  // "Show" in the popup shows the hidden window.
  Minimise(form);
  ASSERT_TRUE(session().UserClick(form.Show1));
  EXPECT_TRUE(form.Visible());
  EndRun();
}

TEST_F(MainWindowTest, EachAboutCommandShowsAFreshModalBox) {
  TForm1& form = CreateMainWindow();
  struct Shown {
    platform::WindowHandle handle;
    std::string caption;
    bool mainWindowTakesInput;
    bool isForm2;
  };
  std::vector<Shown> shown;
  session().backend().SetModalHandler([&](ui::Form& box) {
    shown.push_back({box.Handle(), box.Caption(), session().backend().InputEnabled(form), &box == Form2});
    platform::desktop().PostMessage(box.Handle(), ui::kWmSysCommand, ui::kScClose, 0);  // the close box
  });
  ASSERT_TRUE(session().UserClick(form.About1));
  ASSERT_TRUE(session().UserClick(form.About1));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].handle, shown[1].handle) << "two separate boxes";
  for (const Shown& box : shown) {
    EXPECT_EQ(box.caption, "About Zentrel");
    EXPECT_FALSE(box.mainWindowTakesInput);
    EXPECT_TRUE(box.isForm2);
  }
  EXPECT_EQ(Form2, nullptr) << "each box is freed when it closes";
  EXPECT_EQ(session().backend().Windows(), std::vector<ui::Form*>{&form});
  EXPECT_TRUE(session().backend().InputEnabled(form));
  EXPECT_FALSE(session().app().Terminated());
  EndRun();
}

TEST_F(MainWindowTest, HelpOpensTheHelpFileWithTheShell) {
  TForm1& form = CreateMainWindow();
  ASSERT_TRUE(session().UserClick(form.AutozentrelHelp1));
  const auto calls = session().desktop().ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, form.Handle());
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(calls[0].file, "Zentrel.chm");
  EndRun();
}

}  // namespace
}  // namespace zentrel::app
