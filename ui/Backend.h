// The window framework's backend: what the forms, components and the
// application ask of the platform. ui/win32 builds real windows; ui/headless
// keeps everything in process for tests. The program never calls a backend
// directly; it uses Form, the components and Application.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Types.h"
#include "ui/Form.h"
#include "ui/Menus.h"
#include "ui/Message.h"

namespace zentrel::ui {

class Backend {
 public:
  virtual ~Backend() = default;

  // The thread that runs the windows and the message loop.
  virtual bool OnWindowThread() const = 0;

  // Creates the native window of `form` with its components, menu bar and
  // pictures, hidden. Returns the window's handle and its native record.
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(Form& form, platform::WindowHandle& handle) = 0;
  // Destroys the native window (the record is deleted by the caller).
  virtual void DestroyNativeWindow(Form& form) = 0;
  virtual void ShowWindow(Form& form, bool visible) = 0;
  virtual void BringToFront(Form& form) = 0;
  virtual void SetWindowCaption(Form& form, const std::string& caption) = 0;

  // A component's record changed to `state`; called under the record lock
  // from any thread. The backend brings each change to the window on the
  // window's thread, in the order of the calls.
  virtual void ComponentChanged(Form& form, const Component& component, const ComponentState& state) = 0;
  // Brings the changes that wait for `form`'s window to its controls, in
  // the order they were made (window thread).
  virtual void ApplyComponentChanges(Form& form) = 0;

  // The platform's default processing of a message of `form`'s window.
  virtual void DefaultHandler(Form& form, Message& message) = 0;

  // Opens `menu` at (x, y) on behalf of its popup component.
  virtual void TrackPopup(PopupMenu& menu, int x, int y) = 0;

  // Message loops. RunLoop returns once `done` is true (checked after each
  // message and after Wake). ProcessMessages handles what is waiting.
  virtual void RunLoop(const std::function<bool()>& done) = 0;
  virtual void ProcessMessages() = 0;
  // The loop of a modal form, shown and with the other forms disabled; ends
  // once `done` is true.
  virtual void RunModalLoop(Form& form, const std::function<bool()>& done) = 0;
  // Makes a running loop check its condition again (from any thread).
  virtual void Wake() = 0;
  // Disables or enables input to a window (modal forms disable their owner).
  virtual void EnableInput(Form& form, bool enabled) = 0;
  // Posts a message to the form's own window procedure (from any thread).
  virtual void Post(Form& form, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;

  virtual std::uint32_t RegisterWindowMessage(const std::string& name) = 0;
};

}  // namespace zentrel::ui
