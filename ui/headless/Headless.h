// The headless window framework for tests: forms and components are plain
// records, window handles are made-up unique numbers, the message queue is
// dispatched on the test's main thread in order, and the desktop services are
// scripted and recorded.
//
//   ui::headless::Session session;      // this thread becomes the main thread
//   session.desktop().QueueAnswer(platform::kIdOk);
//   auto* form = session.app().CreateForm<MyForm>();
//   session.RunUntil([&] { return ...; }, std::chrono::seconds(5));
//
// Component records are the view: a caption set from a worker can be read
// back at once. Every change is also journaled, in the order the changes
// were made, for tests of ordering.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "ui/Application.h"
#include "ui/Backend.h"

namespace zentrel::ui::headless {

// One journaled change of a component record.
struct ComponentChange {
  std::string component;  // the component's name
  ComponentState state;   // its record right after the change
};

// A popup menu opened by the program.
struct PopupCall {
  std::string menu;
  platform::WindowHandle owner;  // the window of the menu's owner form
  int x;
  int y;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- Script and inspection (test thread) --------------------------------
  // Called on the main thread when a form starts its modal loop; the modal
  // loop then runs until the form closes. Without a handler the form is
  // closed at once, so an unscripted modal form never hangs a test.
  void SetModalHandler(std::function<void(Form&)> handler);
  // Told on the main thread when a queued message's handling begins
  // (`begins` true) and when it has ended, for checkers of the window
  // thread's responsiveness.
  void SetDispatchObserver(std::function<void(const Message&, bool begins)> observer);
  // Told, on the thread that makes it, of every change of a component record
  // and of every message queued, for checkers of what workers show.
  void SetChangeObserver(std::function<void(const ComponentChange&)> observer);
  void SetQueueObserver(std::function<void(const Message&)> observer);
  std::vector<PopupCall> Popups() const;
  std::vector<ComponentChange> Journal() const;
  std::size_t JournalSize() const;
  // The form whose window has this handle, or null.
  Form* FormOf(platform::WindowHandle handle) const;
  // Forms whose windows exist, in creation order.
  std::vector<Form*> Windows() const;
  bool InputEnabled(const Form& form) const;

  // Queues a message for a window (from any thread); false when no window
  // has that handle. `reply` (optional) receives the result and is signalled
  // once the message has been handled, or the session ends.
  struct Reply;
  bool Enqueue(platform::WindowHandle window, const Message& message, std::shared_ptr<Reply> reply);
  // Sends a message and waits for the main thread to handle it (from a
  // worker), or handles it at once (on the main thread). SendWithin waits
  // at most `timeout` and tells whether the message was handled within it.
  std::intptr_t Send(platform::WindowHandle window, const Message& message);
  bool SendWithin(platform::WindowHandle window, const Message& message, std::chrono::milliseconds timeout);
  // Posts `message` to every window (a broadcast such as "TaskbarCreated").
  void Broadcast(const Message& message);
  // Ends the queue: waiting senders return 0, later messages are dropped.
  void Shutdown();

  // --- Backend ------------------------------------------------------------
  bool OnWindowThread() const override;
  std::unique_ptr<NativeWindow> CreateNativeWindow(Form& form, platform::WindowHandle& handle) override;
  void DestroyNativeWindow(Form& form) override;
  void ShowWindow(Form& form, bool visible) override;
  void BringToFront(Form& form) override;
  void SetWindowCaption(Form& form, const std::string& caption) override;
  void ComponentChanged(Form& form, const Component& component, const ComponentState& state) override;
  void ApplyComponentChanges(Form& form) override;
  void DefaultHandler(Form& form, Message& message) override;
  void TrackPopup(PopupMenu& menu, int x, int y) override;
  void RunLoop(const std::function<bool()>& done) override;
  void ProcessMessages() override;
  void RunModalLoop(Form& form, const std::function<bool()>& done) override;
  void Wake() override;
  void EnableInput(Form& form, bool enabled) override;
  std::uint32_t RegisterWindowMessage(const std::string& name) override;

  // Handles queued messages until `done` is true or `timeout` has passed;
  // returns `done`'s last answer.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // The same, asking `done` at least every `poll` (instead of every few
  // milliseconds) when no message comes.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll);

 private:
  struct Queued {
    platform::WindowHandle window;
    Message message;
    std::shared_ptr<Reply> reply;
  };
  bool DispatchOne();
  void Deliver(Queued& queued);

  const platform::ThreadId mainThread_;
  mutable platform::Mutex mutex_{"message queue", platform::LockPoint::kQuiet};
  platform::ConditionVariable wake_{"message queued"};
  std::deque<Queued> queue_;
  bool shutDown_ = false;
  bool woken_ = false;
  std::map<platform::WindowHandle, Form*> windows_;
  std::map<const Form*, bool> inputEnabled_;
  platform::WindowHandle nextHandle_ = 0x10010;
  std::map<std::string, std::uint32_t> registeredMessages_;
  std::vector<PopupCall> popups_;
  std::vector<ComponentChange> journal_;
  std::function<void(Form&)> modalHandler_;
  std::function<void(const Message&, bool)> dispatchObserver_;
  std::function<void(const ComponentChange&)> changeObserver_;
  std::function<void(const Message&)> queueObserver_;
};

// A message box the program showed.
struct MessageBoxCall {
  platform::WindowHandle owner;
  std::string text;
  std::string caption;
  std::uint32_t style;
  bool onMainThread;
};

struct NotifyIconCall {
  std::uint32_t operation;  // kNimAdd, kNimModify, kNimDelete
  platform::NotifyIconData data;
  bool accepted;
};

struct ShellExecuteCall {
  platform::WindowHandle owner;
  std::string verb;
  std::string file;
};

class HeadlessDesktop final : public platform::Desktop {
 public:
  explicit HeadlessDesktop(HeadlessBackend& backend);

  // --- Message boxes ------------------------------------------------------
  // A box takes the oldest queued answer; without one it asks the responder;
  // without a responder it stays pending until AnswerPendingBox (a box on the
  // main thread cannot wait for the test and aborts the test run instead).
  void QueueAnswer(int answer);
  // A responder that returns kAnswerLater leaves the box pending.
  static constexpr int kAnswerLater = -1;
  void SetResponder(std::function<int(const MessageBoxCall&)> responder);
  // Waits until a box is pending; returns it, or nothing after `timeout`.
  std::optional<MessageBoxCall> WaitForPendingBox(std::chrono::milliseconds timeout);
  // Answers the oldest pending box. False when none is pending.
  bool AnswerPendingBox(int answer);
  std::vector<MessageBoxCall> MessageBoxes() const;

  // --- Notification area --------------------------------------------------
  // When refusing, every request fails (the shell is not ready yet).
  void SetShellRefusesIcons(bool refuses);
  // When timing out, every request is carried out but reported as failed
  // (the shell answered too late).
  void SetShellTimesOut(bool timesOut);
  std::vector<NotifyIconCall> NotifyIconCalls() const;
  // Icons the shell currently shows.
  std::size_t IconCount() const;
  // The shell restarts: every icon is dropped and "TaskbarCreated" is
  // broadcast to every window.
  void RestartShell();

  // --- Cursor, foreground, shell ------------------------------------------
  void SetCursor(int x, int y);
  void SetCursorFails(bool fails);
  std::vector<platform::WindowHandle> ForegroundCalls() const;
  std::vector<ShellExecuteCall> ShellExecuteCalls() const;

  // Ends the script: pending and later boxes are answered with Cancel.
  void Shutdown();

  // --- platform::Desktop --------------------------------------------------
  int MessageBox(platform::WindowHandle owner, const std::string& text, const std::string& caption,
                 std::uint32_t style) override;
  bool ShellNotifyIcon(std::uint32_t operation, const platform::NotifyIconData& data) override;
  bool GetCursorPos(platform::CursorPoint& point) override;
  bool SetForegroundWindow(platform::WindowHandle window) override;
  void ShellExecute(platform::WindowHandle owner, const std::string& verb, const std::string& file) override;
  std::intptr_t SendMessage(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) override;
  bool PostMessage(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                   std::intptr_t lParam) override;
  // The claims of the session: a name claimed is held until released.
  bool ClaimProgramInstance(const std::string& name) override;
  // The process that held `name` ended.
  void ReleaseProgramInstance(const std::string& name);
  bool ProgramInstanceRunning(const std::string& name) override;
  // A window of the session with this caption.
  platform::WindowHandle FindProgramWindow(const std::string& caption) override;
  void AllowForeground(platform::WindowHandle window) override;
  bool SendMessageWithin(platform::WindowHandle window, std::uint32_t message,
                         std::uint32_t timeoutMs) override;
  // Pending boxes (every one is a worker's) answer Cancel; later boxes of
  // other threads are neither shown nor recorded.
  void EndWorkerBoxes() override;

 private:
  struct PendingBox {
    MessageBoxCall call;
    std::optional<int> answer;
  };
  // Under the mutex.
  void CancelPendingBoxes();

  HeadlessBackend& backend_;
  mutable platform::Mutex mutex_{"desktop", platform::LockPoint::kQuiet};
  platform::ConditionVariable changed_{"message box answered"};
  std::deque<int> answers_;
  std::function<int(const MessageBoxCall&)> responder_;
  std::deque<std::shared_ptr<PendingBox>> pending_;
  std::vector<MessageBoxCall> boxes_;
  bool shellRefuses_ = false;
  bool shellTimesOut_ = false;
  std::vector<NotifyIconCall> notifyCalls_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> icons_;  // (window, id)
  platform::CursorPoint cursor_{};
  bool cursorFails_ = false;
  std::vector<platform::WindowHandle> foregroundCalls_;
  std::set<std::string> instanceClaims_;
  std::vector<ShellExecuteCall> shellExecuteCalls_;
  bool shutDown_ = false;
  std::optional<platform::ThreadId> boxesEndedBy_;  // the thread that ended the workers' boxes
};

// One test's window framework: the headless backend and desktop, installed,
// and the application. The constructing thread is the main thread. The
// destructor answers pending boxes with Cancel, releases waiting senders,
// waits for the workers (a few seconds at most; a worker still running then
// aborts the test program, since the forms it uses are freed next), frees
// the forms and uninstalls the desktop.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Application& app() { return *app_; }
  HeadlessBackend& backend() { return backend_; }
  HeadlessDesktop& desktop() { return desktop_; }

  void ProcessMessages() { backend_.ProcessMessages(); }
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return backend_.RunUntil(done, timeout);
  }

  // Clicks as the user would: only an enabled, visible component (and, for a
  // menu item, with every menu above it enabled) can be clicked. Runs the
  // click on the main thread; returns whether it was clickable.
  bool UserClick(Component& component);

 private:
  HeadlessBackend backend_;
  HeadlessDesktop desktop_{backend_};
  std::unique_ptr<Application> app_;
};

}  // namespace zentrel::ui::headless
