// The initialisation workflow on the whole program, headless: the main
// window's creation starts it, discovery finds the devices (or asks Retry or
// Cancel), the autoloader is initialised and the tray cleared.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/DiscoveryLock.h"
#include "link/SendCommand.h"
#include "platform/Sync.h"
#include "tests/discovery/DiscoveryFixture.h"

namespace zentrel::testing {
namespace {

using StartUpTest = DiscoveryTest;
using Lines = std::vector<std::string>;

const std::string kQuitLine(69, '-');

TEST_F(StartUpTest, WithTheDevicesPresentTheCommandsComeAtOnce) {
  AddUsualDevices();
  StartProgram();
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_TRUE(form_->Start.Enabled());
  EXPECT_TRUE(form_->RejectItem.Enabled());
  EXPECT_FALSE(form_->StopItem.Enabled());
  EXPECT_TRUE(session_->desktop().MessageBoxes().empty());
  EXPECT_EQ(OperatorLines(),
            (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "ALX Device Name: Tarrow TK40",
                   "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device", "CD/DVD tray to open",
                   "CD/DVD tray to close", "ALX device ready"}));
  EXPECT_FALSE(drive_->model->tray().out);
}

TEST_F(StartUpTest, RetryFindsTheAutoloaderPluggedInMeanwhile) {
  AddUsualDevices();
  builder().Unplug(loader_->usb);
  StartProgram();
  Answer(platform::kIdRetry);

  ASSERT_TRUE(session_->desktop().WaitForPendingBox(kPatience).has_value());
  EXPECT_EQ(Status(), "Status: No device found");
  EXPECT_FALSE(AnyCommandEnabled());
  builder().Plug(loader_->usb);
  // The arrival opens the channel and claims the drive on the main thread.
  ASSERT_TRUE(WaitFor([&] { return ChannelOpen() && controllerState().driveLetter == 'E'; }));
  Answer(platform::kIdRetry);
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_TRUE(form_->Load.Enabled());
  EXPECT_EQ(
      OperatorLines(),
      (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "No device found", "User press retry button",
             "Initializing...", "No device found", "ALX Device Name: Tarrow TK40",
             "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device", "User press retry button",
             "Initializing...", "CD/DVD tray to open", "CD/DVD tray to close", "ALX device ready"}));
}

TEST_F(StartUpTest, CancelEndsTheProgram) {
  StartProgram();
  Answer(platform::kIdCancel);
  ASSERT_TRUE(WaitFor([&] { return session_->app().Terminated(); }));
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_TRUE(controllerState().quitRequested);
  EXPECT_EQ(OperatorLines(), (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "No device found",
                                    "User press cancel button", "Quit Zentrel", kQuitLine}));
}

// The program is closed while the question is up; the answer that comes
// afterwards must neither ask again, nor find devices, nor close the window a
// second time.
TEST_F(StartUpTest, AQuitWhileTheQuestionIsUpEndsTheWorkerQuietly) {
  for (const int answer : {platform::kIdRetry, platform::kIdCancel}) {
    SCOPED_TRACE(answer == platform::kIdRetry ? "Retry" : "Cancel");
    End();
    Begin();
    StartProgram();
    ASSERT_TRUE(session_->desktop().WaitForPendingBox(kPatience).has_value());
    form_->Perform(ui::kWmSysCommand, ui::kScClose, 0);
    ASSERT_TRUE(session_->app().Terminated());
    AddUsualDevices();
    session_->desktop().AnswerPendingBox(answer);
    ASSERT_TRUE(WaitForWorkers());

    EXPECT_EQ(session_->desktop().MessageBoxes().size(), 1u);
    EXPECT_FALSE(ChannelOpen());
    EXPECT_EQ(OperatorLines(), (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "No device found",
                                      "Quit Zentrel", kQuitLine}));
  }
}

// A healthy autoloader whose initialisation (homing its arm) takes long: 16 s
// was measured on one; start-up ends ready and the commands work. One far
// slower than the bound counts as silent: the first poll goes out once the
// bound has passed (and a status bound of quiet) and gets only its own bound,
// so start-up ends in a device error.
TEST_F(StartUpTest, ASlowInitialisationEndsReadyAndOneBeyondItsBoundInADeviceError) {
  for (const std::uint32_t initMs : {16000u, link::kInitReplyTimeoutMs + 30000}) {
    SCOPED_TRACE(initMs);
    End();
    Begin();
    AddUsualDevices();
    loader_->model->SetTiming({.initMs = initMs});
    loader_->model->SetInputDiscs(1);
    StartProgram();
    ASSERT_TRUE(WaitForWorkers());
    if (initMs > link::kInitReplyTimeoutMs) {
      EXPECT_EQ(Status(), "Status: Device error");
      continue;
    }
    EXPECT_EQ(Status(), "Status: Ready");
    ASSERT_TRUE(session_->UserClick(form_->Load));
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_EQ(Status(), "Status: Load disc success");
  }
}

// A silent autoloader: the new channel's proof of step waits out its
// deadline, the init frame gets its bound, and the first poll, after a quiet
// wait for the init's lost reply, its own and no more; so "Status: Device
// error" comes within those together (on the machine's clock), not after a
// drain of the init's reply as well.
TEST_F(StartUpTest, ASilentAutoloaderIsADeviceErrorWithinTheProofTheInitAndTheFirstPoll) {
  AddUsualDevices();
  loader_->model->SetFault(sim::SimAutoloader::Fault::kNoReply);
  // Slow enough that a loaded machine's scheduling delays stay small on the
  // machine's clock beside the margin; the two minutes it takes are about six
  // seconds of wall time, more under a sanitizer.
  machine().SetTimeScale(0.05);
  const std::uint64_t started = machine().TickCountMs();
  StartProgram();
  ASSERT_TRUE(ProcessUntil(*session_, 4 * kPatience, [&] { return Status() == "Status: Device error"; }));
  const std::uint64_t tookMs = machine().TickCountMs() - started;
  std::printf(
      "[  FIGURE  ] a silent autoloader reached the device error after %llu ms on the machine's clock\n",
      static_cast<unsigned long long>(tookMs));
  constexpr std::uint64_t kProofMs = link::kInitReplyTimeoutMs + link::kStatusReplyTimeoutMs;
  EXPECT_LT(tookMs, kProofMs + link::kInitReplyTimeoutMs + 3 * link::kStatusReplyTimeoutMs +
                        link::kMechanismReplyTimeoutMs / 2);
  ASSERT_TRUE(WaitForWorkers());
}

// A quit while the arm homes after the init frame: the cancelled exchange
// returns, and the worker asks the drive for nothing more and reports nothing.
TEST_F(StartUpTest, AQuitWhileTheArmHomesMovesNoTray) {
  AddUsualDevices();
  loader_->model->SetTiming({.initMs = 600000});
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return loader_->model->armMoving(); }));
  form_->Perform(ui::kWmSysCommand, ui::kScClose, 0);
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(drive_->model->ejectRequests(), 0);
  EXPECT_EQ(drive_->model->loadRequests(), 0);
  EXPECT_EQ(Status(), "Status: Initializing");
  EXPECT_EQ(OperatorLines(),
            (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "ALX Device Name: Tarrow TK40",
                   "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device", "Quit Zentrel", kQuitLine}));
}

// A quit while the worker pauses before its discovery: the worker ends
// without reporting "No device found" and without asking anything.
TEST_F(StartUpTest, AQuitDuringThePauseBeforeDiscoveryAsksNothing) {
  machine().HoldPauses();
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return machine().PausesWaiting() == 1; }));
  form_->Perform(ui::kWmSysCommand, ui::kScClose, 0);
  ASSERT_TRUE(session_->app().Terminated());
  machine().ReleasePauses();
  ASSERT_TRUE(
      WaitFor([&] { return ui::Thread::LiveCount() == 0 || !session_->desktop().MessageBoxes().empty(); }));

  EXPECT_TRUE(session_->desktop().MessageBoxes().empty());
  EXPECT_EQ(Status(), "Status: Initializing");
  EXPECT_EQ(OperatorLines(),
            (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...", "Quit Zentrel", kQuitLine}));
}

// The autoloader sits on a hub the walk cannot list, so selection confirms
// its drive by a tray move in the mounted-drive search, after the new
// channel's proof of step; the autoloader does not answer it. A quit then
// cancels the exchange at once instead of waiting for its deadline, no tray
// has moved, and the worker ends without asking anything.
TEST_F(StartUpTest, AQuitWhileTheDriveSearchWaitsForTheDeviceCancelsItsExchange) {
  drive_ = &AddDrive(root_, 1);
  loader_ = &AddLoader(builder().AddRootHub({.withParentIdPrefix = false}), 1, *drive_);
  loader_->model->SetFault(sim::SimAutoloader::Fault::kNoReply);
  machine().HoldPauses();
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return machine().PausesWaiting() == 1; }));
  // From here a read waits 200 s for its time-out; the pause before the
  // discovery is cut short.
  machine().SetTimeScale(100);
  machine().SetEvent(controllerState().wakeEvent);
  machine().ReleasePauses();
  ASSERT_TRUE(WaitFor([&] { return loader_->model->readsWaiting() == 1; }));

  // Should the quit wait for the time-out, the device is unplugged after a
  // while so that the test ends.
  platform::Mutex mutex;
  platform::ConditionVariable quitDone;
  bool done = false;
  bool unplugged = false;
  platform::Thread watchdog("watchdog", [&] {
    std::unique_lock lock(mutex);
    if (quitDone.wait_for(lock, kPatience, [&] { return done; })) return;
    unplugged = true;
    loader_->model->SetConnected(false);
  });
  form_->Perform(ui::kWmSysCommand, ui::kScClose, 0);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  quitDone.notify_all();
  watchdog.join();
  ASSERT_TRUE(
      WaitFor([&] { return ui::Thread::LiveCount() == 0 || !session_->desktop().MessageBoxes().empty(); }));

  EXPECT_FALSE(unplugged) << "the quit waited for the exchange's time-out";
  EXPECT_TRUE(session_->desktop().MessageBoxes().empty());
  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(OperatorLines(), (Lines{"Start Run Zentrel (Ver:2.1.0)", "Initializing...",
                                    "ALX Device Name: Tarrow TK40", "Quit Zentrel", kQuitLine}));
  EXPECT_EQ(drive_->model->ejectRequests(), 0);
}

// The autoloader on a hub the walk cannot list, as above, and its drive's
// tray travelling for ten minutes once the search has asked it to open.
class SearchsTrayTravel : public StartUpTest {
 protected:
  static constexpr std::uint32_t kTravelMs = 600000;

  void SetUp() override {
    StartUpTest::SetUp();
    drive_ = &AddDrive(root_, 1);
    loader_ = &AddLoader(builder().AddRootHub({.withParentIdPrefix = false}), 1, *drive_);
    drive_->model->SetTrayTravelMs(kTravelMs);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return drive_->model->ejectRequests() == 1; }));
  }

  // The window's handling of `message`: it must not wait for the search.
  void ExpectTheWindowNotToWait(const char* what, std::uint32_t message, std::uintptr_t wParam) {
    const std::uint64_t before = machine().TickCountMs();
    form_->Perform(message, wParam, 0);
    const std::uint64_t tookMs = machine().TickCountMs() - before;
    std::printf("[  FIGURE  ] %s took %llu ms on the machine's clock during a %u ms tray travel\n", what,
                static_cast<unsigned long long>(tookMs), kTravelMs);
    EXPECT_LT(tookMs, kTravelMs / 2) << what << " waited for the search";
  }
};

// The quit does not wait for the search (the window would freeze for both
// travels), and no tray request follows the quit; the search frees the
// topology when it leaves.
TEST_F(SearchsTrayTravel, AQuitNeitherWaitsNorMovesATrayAfterIt) {
  ExpectTheWindowNotToWait("the quit", ui::kWmSysCommand, ui::kScClose);
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(drive_->model->ejectRequests(), 1);
  EXPECT_EQ(drive_->model->loadRequests(), 0) << "a tray was moved after the quit";
  EXPECT_TRUE(session_->desktop().MessageBoxes().empty());
}

// The window does not wait for the discovery lock the search holds: the
// arrival is put off and handed back to the window once the search has
// left it.
TEST_F(SearchsTrayTravel, AnArrivalIsPutOffNotWaitedFor) {
  ExpectTheWindowNotToWait("an arrival", platform::kWmDeviceChange, platform::kDbtDeviceArrival);

  ASSERT_TRUE(WaitFor([&] { return Status() == "Status: Ready"; }));
  const std::vector<std::uintptr_t> leftOver = discovery::TakeDeferredDeviceChanges();
  EXPECT_TRUE(leftOver.empty()) << "the arrival put off was never handed back";
  EXPECT_EQ(controllerState().driveLetter, 'E');
}

// --- The tray checks after the init frame ------------------------------------

std::string StatusReply(bool discOnTray, bool trayOut) {
  return std::string("OK:{I0D") + (discOnTray ? '1' : '0') + 'T' + (trayOut ? '1' : '0') + "N00}AT+O";
}

// `count` status replies, all alike.
std::vector<sim::SimAutoloader::ScriptedReply> Polls(int count, bool discOnTray, bool trayOut) {
  return std::vector<sim::SimAutoloader::ScriptedReply>(
      count, {sim::SimAutoloader::Piece(StatusReply(discOnTray, trayOut))});
}

// The frames written, consecutive equal ones counted: "I00 C00x17 G01".
std::string FrameSummary(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::string summary;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t same = i;
    while (same < frames.size() && frames[same] == frames[i]) ++same;
    const auto count = static_cast<unsigned>(same - i);
    char text[16];
    if (!summary.empty()) summary += ' ';
    std::snprintf(text, sizeof text, "%c%02X", frames[i][2], frames[i][3]);
    summary += text;
    if (count > 1) {
      std::snprintf(text, sizeof text, "x%u", count);
      summary += text;
    }
    i = same;
  }
  return summary;
}

struct TrayCase {
  const char* name;
  // Replies given instead of the model's, one per frame from the init frame
  // on; the model answers every frame after them.
  std::vector<sim::SimAutoloader::ScriptedReply> script;
  bool discOnTray;  // a disc lies in the drive, so it is on the tray once ejected
  const char* status;
  const char* lastLine;
  const char* frames;
};

std::vector<sim::SimAutoloader::ScriptedReply> Concat(
    std::initializer_list<std::vector<sim::SimAutoloader::ScriptedReply>> parts) {
  std::vector<sim::SimAutoloader::ScriptedReply> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The new channel's proof of step takes the first reply: a status reply.
const std::vector<sim::SimAutoloader::ScriptedReply> kInitAnswered{
    {sim::SimAutoloader::Piece("OK:{I0D0T0N00}AT+O")}, {sim::SimAutoloader::Piece("AT+O")}};

TEST_F(StartUpTest, TrayChecksAfterTheInitFrame) {
  const TrayCase cases[] = {
      // Seen out at every poll: polling stops after the 11th; six polls
      // confirm the closed tray.
      {"out at every poll", {}, false, "Status: Ready", "ALX device ready", "C00 I00 C00x17"},
      // Exactly 10 sightings after all 25 polls pass.
      {"out on the last 10 of 25 polls",
       Concat({kInitAnswered, Polls(15, false, false), Polls(10, false, true)}), false, "Status: Ready",
       "ALX device ready", "C00 I00 C00x31"},
      {"out on the last 9 of 25 polls",
       Concat({kInitAnswered, Polls(16, false, false), Polls(9, false, true)}), false,
       "Status: Tray out error", "CD/DVD tray out error", "C00 I00 C00x25"},
      // More than 5 sightings of a disc: the plain unload, the tray already
      // open.
      {"a disc on the tray", {}, true, "Status: Ready", "ALX device ready", "C00 I00 C00x11 G01 C00x6 R02"},
      {"a disc seen in only 5 polls", Concat({kInitAnswered, Polls(6, false, true), Polls(5, true, true)}),
       false, "Status: Ready", "ALX device ready", "C00 I00 C00x17"},
      // The init frame's reply never comes; the workflow goes on.
      {"no reply to the init frame",
       {kInitAnswered.front(), {}},
       false,
       "Status: Ready",
       "ALX device ready",
       "C00 I00 C00x17"},
      {"a poll without reply", Concat({kInitAnswered, {{}}}), false, "Status: Device error", "Device error",
       "C00 I00 C00"},
  };
  for (const TrayCase& row : cases) {
    SCOPED_TRACE(row.name);
    End();
    Begin();
    AddUsualDevices();
    drive_->model->SetTray({.out = false, .disc = row.discOnTray});
    for (const auto& reply : row.script) loader_->model->QueueReply(reply);
    StartProgram();
    ASSERT_TRUE(WaitForWorkers());

    EXPECT_EQ(Status(), row.status);
    EXPECT_EQ(OperatorLines().back(), row.lastLine);
    EXPECT_EQ(FrameSummary(loader_->model->FramesWritten()), row.frames);
    EXPECT_EQ(AnyCommandEnabled(), std::string(row.status) == "Status: Ready");
  }
}

}  // namespace
}  // namespace zentrel::testing
