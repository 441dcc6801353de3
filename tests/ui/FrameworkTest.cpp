// The window framework on its headless backend: component changes from
// worker threads, cross-thread messages, scripted message boxes, the close
// sequence, modal forms and self-freeing workers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "tests/support/LambdaThread.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::ui {
namespace {

using namespace std::chrono_literals;
using headless::Session;
using zentrel::testing::LambdaThread;

constexpr std::uint32_t kWmProbe = platform::kWmApp + 1;

// Answers each probe with twice its wParam and notes value and thread, so a test can tell that a
// message was handled, in what order and where.
class ProbeForm : public Form {
 public:
  // Set before any worker starts. The journal check skips this caption, since std::stoi would
  // throw on text that doesn't begin with a number.
  ProbeForm() { status.SetCaption("idle"); }

  Label status{*this, "status"};
  Button go{*this, "go"};
  std::vector<std::uintptr_t> probes;  // main thread only
  platform::ThreadId probeThread;

 protected:
  void Dispatch(Message& message) override {
    // Everything but the probe must reach the base class, or the form would lose its ordinary
    // message handling.
    if (message.msg != kWmProbe) return Form::Dispatch(message);
    probes.push_back(message.wParam);
    probeThread = platform::CurrentThreadId();
    // The sender gets this back as SendMessage's return value: 21 gives 42.
    message.result = static_cast<std::intptr_t>(message.wParam * 2);
  }
};

TEST(FrameworkTest, ChangesFromSeveralWorkersArriveInCallOrder) {
  Session session;
  auto* form = session.app().CreateForm<ProbeForm>();
  // The journal check reads the worker number as a single digit, so at most 10 workers (0 to 9)
  // fit the caption format.
  constexpr int kWorkers = 4;
  constexpr int kChangesEach = 200;
  for (int w = 0; w < kWorkers; ++w) {
    // The form pointer and w are captured by value: w changes with each pass and is gone once the
    // loop ends, while the workers may still be running.
    StartThread<LambdaThread>([form, w] {
      for (int n = 0; n < kChangesEach; ++n) {
        form->status.SetCaption(std::to_string(w) + ":" + std::to_string(n));
        // Mixes entries of a second component into the journal, which the reader below filters out
        // by name.
        form->go.SetEnabled(n % 2 == 0);
      }
    });
  }
  // The journal and the final caption are compared only once no worker can change them any more.
  ASSERT_TRUE(Thread::WaitForAll(10s));

  // Each worker's captions appear in the order it set them, and the record
  // ends with the last change made.
  std::map<int, int> lastSeen;
  std::string lastCaption;
  for (const auto& change : session.backend().Journal()) {
    if (change.component != "status" || change.state.caption == "idle") continue;
    const int worker = std::stoi(change.state.caption.substr(0, 1));
    // Skips the digit and the colon: "3:147" is worker 3, change 147.
    const int n = std::stoi(change.state.caption.substr(2));
    // The emplace takes effect only for a worker's first caption. Each later one must be exactly
    // one higher, so a lost, repeated or swapped change fails; how the workers interleave is left
    // open.
    const auto [it, first] = lastSeen.emplace(worker, n);
    if (!first) {
      EXPECT_EQ(it->second + 1, n) << "worker " << worker;
      it->second = n;
    }
    lastCaption = change.state.caption;
  }
  EXPECT_EQ(lastSeen.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(form->status.Caption(), lastCaption);
}

TEST(FrameworkTest, SendMessageFromAWorkerReturnsAfterTheMainThreadHandledIt) {
  Session session;
  auto* form = session.app().CreateForm<ProbeForm>();
  std::atomic<std::intptr_t> answer{-1};
  std::atomic<bool> returned{false};
  const platform::WindowHandle window = form->Handle();
  // The answer is stored before the flag, so once the main thread sees the flag the answer is
  // there to read.
  StartThread<LambdaThread>([&, window] {
    answer = platform::desktop().SendMessage(window, kWmProbe, 21, 0);
    returned = true;
  });
  // Nothing is handled until the main thread pumps.
  platform::SleepFor(20ms);
  // A worker that is slow to start leaves the flag false too, so the short sleep can't make this
  // fail wrongly.
  EXPECT_FALSE(returned);
  ASSERT_TRUE(session.RunUntil([&] { return returned.load(); }, 5s));
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(form->probes, std::vector<std::uintptr_t>{21});
  EXPECT_EQ(form->probeThread, platform::CurrentThreadId());
  // The worker can still be finishing after it sets the flag; it must be gone before the locals it
  // refers to are.
  ASSERT_TRUE(Thread::WaitForAll(5s));
}

TEST(FrameworkTest, PostedMessagesAreHandledInOrderAndOnlyForLiveWindows) {
  Session session;
  auto* form = session.app().CreateForm<ProbeForm>();
  for (std::uintptr_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(platform::desktop().PostMessage(form->Handle(), kWmProbe, n, 0));
  }
  EXPECT_FALSE(platform::desktop().PostMessage(form->Handle() + 4, kWmProbe, 9, 0)) << "no such window";
  EXPECT_TRUE(form->probes.empty()) << "posted messages wait for the loop";
  session.ProcessMessages();
  EXPECT_EQ(form->probes, (std::vector<std::uintptr_t>{1, 2, 3}));
}

TEST(FrameworkTest, AMessageBoxFromAWorkerBlocksItUntilAnswered) {
  Session session;
  std::atomic<int> answer{0};
  StartThread<LambdaThread>([&] {
    answer = platform::desktop().MessageBox(0, "No device found", "Warning", platform::kMbRetryCancel);
  });
  // Blocks until the worker's box is open; on a timeout the result is empty, so it is checked
  // before it is read.
  const auto box = session.desktop().WaitForPendingBox(5s);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "No device found");
  EXPECT_EQ(box->caption, "Warning");
  EXPECT_EQ(box->style, platform::kMbRetryCancel);
  EXPECT_FALSE(box->onMainThread);
  platform::SleepFor(20ms);
  EXPECT_EQ(answer, 0) << "the worker must still wait for the answer";
  // Must come before the wait for the threads: the worker can't end while its box is unanswered.
  ASSERT_TRUE(session.desktop().AnswerPendingBox(platform::kIdRetry));
  ASSERT_TRUE(Thread::WaitForAll(5s));
  EXPECT_EQ(answer, platform::kIdRetry);
}

TEST(FrameworkTest, QueuedAnswersAreTakenInOrderAndTheSessionEndReleasesPendingBoxes) {
  // Declared outside the session's scope because the worker writes it while the session is ending.
  std::atomic<int> late{0};
  {
    Session session;
    // Queued beforehand, because the next two boxes block this very thread and nothing else here
    // would answer them.
    session.desktop().QueueAnswer(platform::kIdOk);
    session.desktop().QueueAnswer(platform::kIdCancel);
    EXPECT_EQ(platform::desktop().MessageBox(0, "a", "c", 0), platform::kIdOk);
    EXPECT_EQ(platform::desktop().MessageBox(0, "b", "c", 0), platform::kIdCancel);
    // Both queued answers are used up by now, so this box stays pending until the session ends.
    StartThread<LambdaThread>([&] { late = platform::desktop().MessageBox(0, "late", "c", 0); });
    ASSERT_TRUE(session.desktop().WaitForPendingBox(5s).has_value());
  }
  EXPECT_EQ(Thread::LiveCount(), 0u);
  EXPECT_EQ(late, platform::kIdCancel);
}

TEST(FrameworkTest, CloseSequence) {
  Session session;
  auto* main = session.app().CreateForm<ProbeForm>();
  auto* other = session.app().CreateForm<ProbeForm>();
  EXPECT_EQ(session.app().MainForm(), main) << "the first form created is the main form";
  other->Show();

  // A close query that refuses keeps the form; the close event does not run.
  int closes = 0;
  bool allow = false;
  // Reads the flag by reference, so setting it later turns the refusal into consent without a new
  // handler.
  other->OnCloseQuery = [&](Object*, bool& canClose) { canClose = allow; };
  other->OnClose = [&](Object*, CloseAction&) { ++closes; };
  other->Perform(kWmClose, 0, 0);
  EXPECT_TRUE(other->Visible());
  EXPECT_EQ(closes, 0);

  // Another form is hidden by a close; caNone keeps it.
  allow = true;
  other->Close();
  EXPECT_FALSE(other->Visible());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(session.app().Terminated());

  main->Show();
  main->OnClose = [](Object*, CloseAction& action) { action = CloseAction::caNone; };
  // The low four bits of a system command's wParam belong to the system and must be masked off
  // before comparing; the 0x3 makes a plain comparison miss.
  main->Perform(kWmSysCommand, kScClose | 0x3, 0);  // the close command reaches WM_CLOSE
  EXPECT_TRUE(main->Visible());
  EXPECT_FALSE(session.app().Terminated());

  // The main form's close ends the message loop.
  main->OnClose = nullptr;
  // With the handler gone the default action applies; caNone would have kept the form open again.
  main->Close();
  EXPECT_TRUE(session.app().Terminated());
}

TEST(FrameworkTest, AModalFormDisablesTheOthersUntilItCloses) {
  Session session;
  auto* main = session.app().CreateForm<ProbeForm>();
  main->Show();
  auto* dialog = session.app().CreateForm<ProbeForm>();
  // Starts true, so the test also fails if the modal handler never runs.
  bool mainEnabledDuringModal = true;
  // Set before ShowModal, which doesn't return until the form closes. The handler posts the close
  // rather than sending it, leaving it to the modal form's message loop.
  session.backend().SetModalHandler([&](Form& modal) {
    mainEnabledDuringModal = session.backend().InputEnabled(*main);
    EXPECT_TRUE(modal.Visible());
    // The user closes the box from the system menu.
    platform::desktop().PostMessage(modal.Handle(), kWmSysCommand, kScClose, 0);
  });
  EXPECT_EQ(dialog->ShowModal(), Form::kMrCancel);
  EXPECT_FALSE(mainEnabledDuringModal);
  EXPECT_TRUE(session.backend().InputEnabled(*main));
  EXPECT_FALSE(dialog->Visible());
  EXPECT_FALSE(session.app().Terminated()) << "closing a modal form does not end the application";
}

// A worker is deleted on its own thread when its body ends. An exception
// that escapes the body is shown in the standard error box (the message,
// the application's title, an error icon), once the worker has been deleted.
TEST(FrameworkTest, WorkersFreeThemselvesOnTheirOwnThreadAndShowAnEscapedException) {
  // Lives outside the worker, whose own members are gone by the time the test looks.
  struct Probe {
    std::atomic<bool> executed{false};
    std::atomic<bool> deleted{false};
    platform::ThreadId deletedOn;
  };
  class Worker : public Thread {
   public:
    explicit Worker(Probe& probe) : probe_(probe) {}
    ~Worker() override {
      // Written before the atomic flag, so whoever sees the flag set also sees the thread id.
      probe_.deletedOn = platform::CurrentThreadId();
      probe_.deleted = true;
    }

   protected:
    void Execute() override {
      probe_.executed = true;
      throw std::runtime_error("the worker failed");
    }

   private:
    Probe& probe_;
  };

  Session session;
  session.app().SetTitle("probe title");
  Probe probe;
  std::atomic<bool> deletedBeforeTheBox{false};
  // Copies the deleted flag at the moment the box is shown, which is what proves the order, and
  // answers at once so that the worker isn't left waiting.
  session.desktop().SetResponder([&](const headless::MessageBoxCall&) {
    deletedBeforeTheBox = probe.deleted.load();
    return platform::kIdOk;
  });
  StartThread<Worker>(probe);
  ASSERT_TRUE(Thread::WaitForAll(5s));
  EXPECT_TRUE(probe.executed);
  EXPECT_TRUE(probe.deleted);
  EXPECT_NE(probe.deletedOn, platform::CurrentThreadId());
  EXPECT_EQ(Thread::LiveCount(), 0u);
  const auto boxes = session.desktop().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "the worker failed");
  EXPECT_EQ(boxes[0].caption, "probe title");
  EXPECT_EQ(boxes[0].style, kMbIconError);
  EXPECT_FALSE(boxes[0].onMainThread);
  EXPECT_TRUE(deletedBeforeTheBox);
}

}  // namespace
}  // namespace zentrel::ui
