/*
 * Plays the desktop for tests: it keeps scripted behaviour and a record of calls under one mutex,
 * and passes window messages on to the backend. Message boxes are the involved part. MessageBox
 * tries the queued answers, then the responder, and at last parks a worker's box in pending_,
 * where the worker sleeps on changed_ until AnswerPendingBox, Shutdown or EndWorkerBoxes fills in
 * the answer. Notification icons follow a small model of the shell, with switches that make its
 * requests fail.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/Sync.h"
#include "ui/headless/Headless.h"

namespace zentrel::ui::headless {

HeadlessDesktop::HeadlessDesktop(HeadlessBackend& backend) : backend_(backend) {}

// Serves boxes shown from now on; a box that is already pending doesn't take it and needs
// AnswerPendingBox.
void HeadlessDesktop::QueueAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void HeadlessDesktop::SetResponder(std::function<int(const MessageBoxCall&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::optional<MessageBoxCall> HeadlessDesktop::WaitForPendingBox(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !pending_.empty(); })) return std::nullopt;
  // The box stays pending, so a second call before it is answered returns the same one.
  return pending_.front()->call;
}

bool HeadlessDesktop::AnswerPendingBox(int answer) {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return false;
  pending_.front()->answer = answer;
  // The waiting thread holds its own reference to the box, so the answer outlives its removal from
  // the list.
  pending_.pop_front();
  // Wakes all waiters, because threads in WaitForPendingBox and in several MessageBox calls share
  // this condition; each checks its own predicate.
  changed_.notify_all();
  return true;
}

std::vector<MessageBoxCall> HeadlessDesktop::MessageBoxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

int HeadlessDesktop::MessageBox(platform::WindowHandle owner, const std::string& text,
                                const std::string& caption, std::uint32_t style) {
  const MessageBoxCall call{owner, text, caption, style, backend_.OnWindowThread()};
  std::unique_lock lock(mutex_);
  // Comes before the recording, so these boxes leave no trace in boxes_, whereas boxes shown after
  // Shutdown are recorded and then cancelled.
  if (boxesEndedBy_ && *boxesEndedBy_ != platform::CurrentThreadId()) return platform::kIdCancel;
  boxes_.push_back(call);
  if (shutDown_) return platform::kIdCancel;
  if (!answers_.empty()) {
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  if (responder_) {
    // Copied and called without the lock, so the responder may use this desktop itself, for
    // example to queue an answer for a later box.
    auto responder = responder_;
    lock.unlock();
    const int answer = responder(call);
    if (answer != kAnswerLater) return answer;
    lock.lock();
  }
  if (call.onMainThread) {
    // The test itself is blocked in this box: nobody could ever answer it.
    std::fprintf(stderr, "headless: message box \"%s\" on the main thread has no scripted answer\n",
                 text.c_str());
    std::abort();
  }
  // Shared by this thread and pending_: whoever answers writes into the box and drops it from the
  // list, and this thread reads the answer afterwards.
  auto pending = std::make_shared<PendingBox>(PendingBox{call, std::nullopt});
  pending_.push_back(pending);
  changed_.notify_all();
  changed_.wait(lock, [&] { return pending->answer.has_value(); });
  return *pending->answer;
}

void HeadlessDesktop::Shutdown() {
  std::lock_guard lock(mutex_);
  shutDown_ = true;
  CancelPendingBoxes();
}

void HeadlessDesktop::EndWorkerBoxes() {
  std::lock_guard lock(mutex_);
  // Remembers the calling thread, whose own later boxes are still shown and answered as usual.
  boxesEndedBy_ = platform::CurrentThreadId();
  CancelPendingBoxes();
}

// The caller holds mutex_. Each answer is set before the list is cleared, since a woken thread
// looks only at its own box.
void HeadlessDesktop::CancelPendingBoxes() {
  for (auto& pending : pending_) pending->answer = platform::kIdCancel;
  pending_.clear();
  changed_.notify_all();
}

void HeadlessDesktop::SetShellTimesOut(bool timesOut) {
  std::lock_guard lock(mutex_);
  shellTimesOut_ = timesOut;
}

void HeadlessDesktop::SetShellRefusesIcons(bool refuses) {
  std::lock_guard lock(mutex_);
  shellRefuses_ = refuses;
}

std::vector<NotifyIconCall> HeadlessDesktop::NotifyIconCalls() const {
  std::lock_guard lock(mutex_);
  return notifyCalls_;
}

std::size_t HeadlessDesktop::IconCount() const {
  std::lock_guard lock(mutex_);
  return icons_.size();
}

// The lock covers only the icons and is released before calling the backend. The message number is
// the one the program gets when it registers the same name, so its forms recognise the broadcast.
void HeadlessDesktop::RestartShell() {
  {
    std::lock_guard lock(mutex_);
    icons_.clear();
  }
  backend_.Broadcast(Message{backend_.RegisterWindowMessage("TaskbarCreated"), 0, 0, 0});
}

bool HeadlessDesktop::ShellNotifyIcon(std::uint32_t operation, const platform::NotifyIconData& data) {
  std::lock_guard lock(mutex_);
  // An icon is identified by its window and its id together, so two windows may both use id 1.
  const std::pair key{data.hWnd, data.uID};
  bool accepted = false;
  // Like the shell: an icon is added once, and only an existing icon is
  // modified or deleted.
  if (!shellRefuses_ && operation == platform::kNimAdd) {
    // Adding the same icon twice gives true, then false, and IconCount stays at 1.
    accepted = icons_.emplace(key, true).second;
  } else if (!shellRefuses_ && operation == platform::kNimModify) {
    accepted = icons_.count(key) == 1;
  } else if (!shellRefuses_ && operation == platform::kNimDelete) {
    accepted = icons_.erase(key) == 1;
  }
  // Comes after the icon list was changed. An add that timed out reports false although the icon
  // is there; once the shell answers in time again, a second add is refused but a modify succeeds.
  if (shellTimesOut_) accepted = false;
  // Refused and timed-out requests are recorded too, with the outcome the program was told.
  notifyCalls_.push_back({operation, data, accepted});
  return accepted;
}

void HeadlessDesktop::SetCursor(int x, int y) {
  std::lock_guard lock(mutex_);
  cursor_ = {x, y};
}

void HeadlessDesktop::SetCursorFails(bool fails) {
  std::lock_guard lock(mutex_);
  cursorFails_ = fails;
}

bool HeadlessDesktop::GetCursorPos(platform::CursorPoint& point) {
  std::lock_guard lock(mutex_);
  // On failure `point` keeps whatever the caller had in it.
  if (cursorFails_) return false;
  point = cursor_;
  return true;
}

bool HeadlessDesktop::SetForegroundWindow(platform::WindowHandle window) {
  std::lock_guard lock(mutex_);
  foregroundCalls_.push_back(window);
  return true;
}

std::vector<platform::WindowHandle> HeadlessDesktop::ForegroundCalls() const {
  std::lock_guard lock(mutex_);
  return foregroundCalls_;
}

// Nothing is started; the call is only recorded for the test.
void HeadlessDesktop::ShellExecute(platform::WindowHandle owner, const std::string& verb,
                                   const std::string& file) {
  std::lock_guard lock(mutex_);
  shellExecuteCalls_.push_back({owner, verb, file});
}

std::vector<ShellExecuteCall> HeadlessDesktop::ShellExecuteCalls() const {
  std::lock_guard lock(mutex_);
  return shellExecuteCalls_;
}

// A worker blocks here until the main thread has handled the message, so it must not hold a lock
// that the handler needs.
std::intptr_t HeadlessDesktop::SendMessage(platform::WindowHandle window, std::uint32_t message,
                                           std::uintptr_t wParam, std::intptr_t lParam) {
  platform::SwitchPoint("send", "SendMessage");
  return backend_.Send(window, Message{message, wParam, lParam, 0});
}

// Doesn't wait for handling: true means only that the message was queued, false that the window is
// unknown or the queue has been shut down.
bool HeadlessDesktop::PostMessage(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
  platform::SwitchPoint("post", "PostMessage");
  return backend_.Enqueue(window, Message{message, wParam, lParam, 0}, nullptr);
}

bool HeadlessDesktop::ClaimProgramInstance(const std::string& name) {
  std::lock_guard lock(mutex_);
  // insert reports whether the name was new, so a second claim fails until ReleaseProgramInstance,
  // even when the same caller makes it.
  return instanceClaims_.insert(name).second;
}

void HeadlessDesktop::ReleaseProgramInstance(const std::string& name) {
  std::lock_guard lock(mutex_);
  instanceClaims_.erase(name);
}

bool HeadlessDesktop::SendMessageWithin(platform::WindowHandle window, std::uint32_t message,
                                        std::uint32_t timeoutMs) {
  // Both parameters are sent as 0. On the main thread the message is handled at once and the
  // timeout plays no part.
  return backend_.SendWithin(window, Message{message, 0, 0, 0}, std::chrono::milliseconds(timeoutMs));
}

bool HeadlessDesktop::ProgramInstanceRunning(const std::string& name) {
  std::lock_guard lock(mutex_);
  return instanceClaims_.count(name) != 0;
}

// The caption must match exactly; of several matches the window created first wins, and 0 means
// there is none.
platform::WindowHandle HeadlessDesktop::FindProgramWindow(const std::string& caption) {
  for (const Form* form : backend_.Windows()) {
    if (form->Caption() == caption) return form->Handle();
  }
  return 0;
}

// Does nothing and leaves no record, as SetForegroundWindow here succeeds without permission.
void HeadlessDesktop::AllowForeground(platform::WindowHandle) {}

}  // namespace zentrel::ui::headless
