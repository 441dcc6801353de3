#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Sync.h"
#include "ui/headless/Headless.h"

namespace zentrel::ui::headless {

namespace {
constexpr std::chrono::milliseconds kPollInterval{5};
}  // namespace

// Shared between the waiting sender and the queue entry, so a sender whose SendWithin timed out
// can leave while the main thread still completes the reply later.
struct HeadlessBackend::Reply {
  platform::Mutex mutex{"sent message", platform::LockPoint::kQuiet};
  platform::ConditionVariable done{"sent message handled"};
  bool handled = false;
  std::intptr_t result = 0;

  // Sets the result and the flag under one lock, so a waiter that sees `handled` also sees the
  // final result.
  void Complete(std::intptr_t value) {
    std::lock_guard lock(mutex);
    result = value;
    handled = true;
    done.notify_all();
  }
};

HeadlessBackend::HeadlessBackend() : mainThread_(platform::CurrentThreadId()) {}

// Harmless after an explicit Shutdown: the queue is already empty then, and shutDown_ keeps it so.
HeadlessBackend::~HeadlessBackend() {
  Shutdown();
}

void HeadlessBackend::SetModalHandler(std::function<void(Form&)> handler) {
  std::lock_guard lock(mutex_);
  modalHandler_ = std::move(handler);
}

std::vector<PopupCall> HeadlessBackend::Popups() const {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::size_t HeadlessBackend::JournalSize() const {
  std::lock_guard lock(mutex_);
  return journal_.size();
}

std::vector<ComponentChange> HeadlessBackend::Journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

Form* HeadlessBackend::FormOf(platform::WindowHandle handle) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

// The map is sorted by handle and handles only grow, which makes this the creation order.
std::vector<Form*> HeadlessBackend::Windows() const {
  std::lock_guard lock(mutex_);
  std::vector<Form*> forms;
  for (const auto& [handle, form] : windows_) forms.push_back(form);
  return forms;
}

// A form without a window has no entry and counts as disabled.
bool HeadlessBackend::InputEnabled(const Form& form) const {
  std::lock_guard lock(mutex_);
  auto it = inputEnabled_.find(&form);
  return it != inputEnabled_.end() && it->second;
}

bool HeadlessBackend::Enqueue(platform::WindowHandle window, const Message& message,
                              std::shared_ptr<Reply> reply) {
  std::function<void(const Message&)> observer;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_ || windows_.count(window) == 0) return false;
    queue_.push_back({window, message, std::move(reply)});
    wake_.notify_all();
    observer = queueObserver_;
  }
  if (observer) observer(message);
  return true;
}

// On the main thread the message skips the queue and so overtakes those already waiting in it;
// queueing it would block the one thread that could handle it. An unknown window gives 0, which a
// caller can't tell from a handler's own 0.
std::intptr_t HeadlessBackend::Send(platform::WindowHandle window, const Message& message) {
  if (OnWindowThread()) {
    Form* form = FormOf(window);
    if (form == nullptr) return 0;
    Message handled = message;
    PerformGuarded(*form, handled);
    return handled.result;
  }
  auto reply = std::make_shared<Reply>();
  if (!Enqueue(window, message, reply)) return 0;
  std::unique_lock lock(reply->mutex);
  reply->done.wait(lock, [&] { return reply->handled; });
  return reply->result;
}

bool HeadlessBackend::SendWithin(platform::WindowHandle window, const Message& message,
                                 std::chrono::milliseconds timeout) {
  if (OnWindowThread()) {
    if (FormOf(window) == nullptr) return false;
    Send(window, message);
    return true;
  }
  auto reply = std::make_shared<Reply>();
  if (!Enqueue(window, message, reply)) return false;
  std::unique_lock lock(reply->mutex);
  // A timeout doesn't withdraw the message: it stays queued and is still handled when its turn
  // comes.
  return reply->done.wait_for(lock, timeout, [&] { return reply->handled; });
}

void HeadlessBackend::Broadcast(const Message& message) {
  for (Form* form : Windows()) Enqueue(form->Handle(), message, nullptr);
}

void HeadlessBackend::Shutdown() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    // The messages are taken out under the lock, but their senders are released after it, so
    // mutex_ and a reply's mutex are not held together here.
    dropped.swap(queue_);
    wake_.notify_all();
  }
  for (Queued& queued : dropped) {
    if (queued.reply) queued.reply->Complete(0);
  }
}

bool HeadlessBackend::OnWindowThread() const {
  return platform::CurrentThreadId() == mainThread_;
}

std::unique_ptr<NativeWindow> HeadlessBackend::CreateNativeWindow(Form& form,
                                                                  platform::WindowHandle& handle) {
  std::lock_guard lock(mutex_);
  // The first window gets 0x10010, the second 0x10014. Handles are not reused, so a message still
  // queued for a destroyed window can't reach a newer one.
  handle = nextHandle_;
  nextHandle_ += 4;  // window handles are multiples of four, like Windows'
  windows_[handle] = &form;
  inputEnabled_[&form] = true;
  for (Component* component : form.Components()) {
    if (auto* image = dynamic_cast<Image*>(component);
        image != nullptr && !image->PictureResource().empty()) {
      image->SetPictureHandle(handle + 0x1000);  // a made-up picture handle, unique per window
    }
  }
  return std::make_unique<NativeWindow>();
}

void HeadlessBackend::DestroyNativeWindow(Form& form) {
  std::lock_guard lock(mutex_);
  // Messages queued for this window stay in the queue; Deliver then finds no form and answers
  // their senders with 0.
  windows_.erase(form.Handle());
  inputEnabled_.erase(&form);
}

// The records are the view: showing, raising and captions need nothing more.
void HeadlessBackend::ShowWindow(Form&, bool) {}
void HeadlessBackend::BringToFront(Form&) {}
void HeadlessBackend::SetWindowCaption(Form&, const std::string&) {}
void HeadlessBackend::ApplyComponentChanges(Form&) {}

void HeadlessBackend::ComponentChanged(Form&, const Component& component, const ComponentState& state) {
  std::function<void(const ComponentChange&)> observer;
  {
    std::lock_guard lock(mutex_);
    journal_.push_back({component.Name(), state});
    observer = changeObserver_;
  }
  if (observer) observer({component.Name(), state});
}

void HeadlessBackend::DefaultHandler(Form& form, Message& message) {
  // The one default the forms rely on: the close command closes the window.
  if (message.msg == kWmSysCommand && (message.wParam & kSysCommandMask) == kScClose) {
    form.Perform(kWmClose, 0, 0);
  }
  message.result = 0;
}

// Returns at once without choosing an item; the test reads the call from Popups.
void HeadlessBackend::TrackPopup(PopupMenu& menu, int x, int y) {
  std::lock_guard lock(mutex_);
  popups_.push_back({menu.Name(), menu.Owner().Handle(), x, y});
}

bool HeadlessBackend::DispatchOne() {
  Queued queued;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    // The message leaves the queue before it is handled, so a nested loop started by its handler
    // goes on with the next message instead of meeting this one again.
    queued = std::move(queue_.front());
    queue_.pop_front();
  }
  Deliver(queued);
  return true;
}

void HeadlessBackend::SetDispatchObserver(std::function<void(const Message&, bool begins)> observer) {
  std::lock_guard lock(mutex_);
  dispatchObserver_ = std::move(observer);
}

void HeadlessBackend::SetChangeObserver(std::function<void(const ComponentChange&)> observer) {
  std::lock_guard lock(mutex_);
  changeObserver_ = std::move(observer);
}

void HeadlessBackend::SetQueueObserver(std::function<void(const Message&)> observer) {
  std::lock_guard lock(mutex_);
  queueObserver_ = std::move(observer);
}

void HeadlessBackend::Deliver(Queued& queued) {
  // The form is looked up at delivery, since its window may have gone since the message was
  // queued.
  Form* form = FormOf(queued.window);
  Message message = queued.message;
  std::function<void(const Message&, bool)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = dispatchObserver_;
  }
  if (observer) observer(message, true);
  if (form != nullptr) PerformGuarded(*form, message);
  if (observer) observer(message, false);
  // The handler may have destroyed the form, so the pointer is only compared with null here.
  // Replying last means the observer has seen the end before a waiting sender goes on.
  if (queued.reply) queued.reply->Complete(form != nullptr ? message.result : 0);
}

void HeadlessBackend::ProcessMessages() {
  while (DispatchOne()) {
  }
}

bool HeadlessBackend::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return RunUntil(done, timeout, kPollInterval);
}

bool HeadlessBackend::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds poll) {
  const auto deadline = platform::SteadyNow() + timeout;
  for (;;) {
    // `done` is asked after each message, so whatever follows the one that satisfied it stays
    // queued. The deadline is looked at only when the queue is empty; a zero timeout still handles
    // what waits.
    while (DispatchOne()) {
      if (done()) return true;
    }
    if (done()) return true;
    if (platform::SteadyNow() >= deadline) return false;
    // `done` may turn true without a message (a worker sets a flag), so it is
    // asked again at least every few milliseconds.
    std::unique_lock lock(mutex_);
    // With no messages, a 12 ms timeout and a 5 ms poll, `done` is asked at about 0, 5, 10 and 12
    // ms before giving up.
    wake_.wait_until(lock, std::min(deadline, platform::SteadyNow() + poll),
                     [this] { return !queue_.empty() || woken_ || shutDown_; });
    // Uses up the wake, or the next wait would return at once. A Wake that came before the wait is
    // not lost, because the flag stays set until here.
    woken_ = false;
    // No message can arrive any more, so `done` gets one last question, outside the lock because
    // it may call methods that take mutex_.
    if (shutDown_ && queue_.empty()) {
      lock.unlock();
      return done();
    }
  }
}

void HeadlessBackend::RunLoop(const std::function<bool()>& done) {
  // The hour is no limit, only the length of one round; the loop ends when `done` is true or the
  // queue has been shut down.
  while (!RunUntil(done, std::chrono::hours(1))) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
  }
}

void HeadlessBackend::RunModalLoop(Form& form, const std::function<bool()>& done) {
  std::function<void(Form&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = modalHandler_;
  }
  if (handler) {
    // Runs before the loop and without the lock, so the handler can queue messages or close the
    // form, and RunLoop then handles what follows.
    handler(form);
  } else {
    form.Close();
  }
  RunLoop(done);
}

void HeadlessBackend::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

void HeadlessBackend::EnableInput(Form& form, bool enabled) {
  std::lock_guard lock(mutex_);
  inputEnabled_[&form] = enabled;
}

std::uint32_t HeadlessBackend::RegisterWindowMessage(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto [it, added] =
      registeredMessages_.emplace(name, 0xC000u + static_cast<std::uint32_t>(registeredMessages_.size()));
  return it->second;
}

}  // namespace zentrel::ui::headless
