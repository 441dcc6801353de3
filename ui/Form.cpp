#include "ui/Form.h"

#include <mutex>

#include "ui/Application.h"
#include "ui/Backend.h"
#include "ui/RecordLock.h"

namespace zentrel::ui {

// application() aborts when there is none, so the application has to exist before a form is
// constructed.
Form::Form() : app_(application()) {}

Form::~Form() {
  // A form freed through the application has no window any more; this only
  // guards against a window outliving its form.
  if (native_) app_.GetBackend().DestroyNativeWindow(*this);
}

// Returns the position just filled: the first component gets 0, the third 2.
std::size_t Form::Register(Component& component) {
  components_.push_back(&component);
  return components_.size() - 1;
}

void Form::ComponentChanged(const Component& component, const ComponentState& state) {
  // Called under the record lock. Once the window is destroyed the
  // application may be gone as well (a worker outliving the end of the
  // program): the change stays in the record.
  if (windowDestroyed_) return;
  app_.GetBackend().ComponentChanged(*this, component, state);
}

void Form::CreateWindowNow() {
  if (native_) return;
  platform::WindowHandle handle = 0;
  native_ = app_.GetBackend().CreateNativeWindow(*this, handle);
  handle_.store(handle, std::memory_order_release);
  std::lock_guard lock(detail::RecordMutex());
  windowDestroyed_ = false;
}

void Form::DestroyWindowNow() {
  if (!native_) return;
  {
    // Once this lock is released, a setter on another thread has either finished its backend call
    // or will see the flag and change only the record, so none reaches the backend during the
    // destruction below.
    std::lock_guard lock(detail::RecordMutex());
    windowDestroyed_ = true;
  }
  app_.GetBackend().DestroyNativeWindow(*this);
  handle_.store(0, std::memory_order_release);
  visible_.store(false, std::memory_order_release);
  native_.reset();
}

void Form::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (native_) app_.GetBackend().SetWindowCaption(*this, caption);
}

void Form::Show() {
  const bool shown = !Visible();
  CreateWindowNow();
  app_.GetBackend().ShowWindow(*this, true);
  visible_.store(true, std::memory_order_release);
  BringToFront();
  if (shown && OnShow) OnShow(this);
}

void Form::Hide() {
  if (native_) app_.GetBackend().ShowWindow(*this, false);
  visible_.store(false, std::memory_order_release);
}

void Form::BringToFront() {
  if (native_) app_.GetBackend().BringToFront(*this);
}

void Form::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  CloseAction action = CloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == CloseAction::caNone) return;
  // Tested before the main form, so a main form shown modally ends its modal loop and not the
  // application. A result already set is kept.
  if (modal_) {
    if (modalResult_ == kMrNone) modalResult_ = kMrCancel;
  } else if (app_.MainForm() == this) {
    app_.Terminate();
  } else {
    Hide();
  }
}

int Form::ShowModal() {
  CreateWindowNow();
  std::vector<Form*> disabled;
  for (Form* other : app_.Forms()) {
    // A form without a window is skipped, and so is missing from the list enabled again later.
    if (other == this || other->Handle() == 0) continue;
    app_.GetBackend().EnableInput(*other, false);
    disabled.push_back(other);
  }
  modal_ = true;
  // A kMrCancel left from an earlier showing would end the loop at once.
  modalResult_ = kMrNone;
  Show();
  app_.GetBackend().RunModalLoop(*this, [this] { return modalResult_ != kMrNone || app_.Terminated(); });
  // Comes before Hide: on Windows, hiding the active window while its siblings are disabled can
  // activate another program's window.
  for (Form* other : disabled) app_.GetBackend().EnableInput(*other, true);
  Hide();
  modal_ = false;
  return modalResult_;
}

std::intptr_t Form::Perform(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  Message message{msg, wParam, lParam, 0};
  Perform(message);
  return message.result;
}

void Form::Perform(Message& message) {
  WndProc(message);
}

void Form::WndProc(Message& message) {
  Dispatch(message);
}

void Form::Dispatch(Message& message) {
  switch (message.msg) {
    case kWmClose:
      Close();
      message.result = 0;
      break;
    case kCmApplyComponent:
      app_.GetBackend().ApplyComponentChanges(*this);
      break;
    default:
      DefaultHandler(message);
  }
}

void Form::DefaultHandler(Message& message) {
  app_.GetBackend().DefaultHandler(*this, message);
}

}  // namespace zentrel::ui
