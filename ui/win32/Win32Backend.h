// The real window framework: Win32 windows, STATIC and BUTTON controls, menus
// and the message loop. Construct it on the thread that runs the windows.
// This header names no Windows type; the implementation is the only code of
// the framework that includes <windows.h>.
#pragma once

#include <cstdint>

#include "ui/Backend.h"

namespace zentrel::ui::win32 {

class Win32Backend final : public Backend {
 public:
  // The window class of every form; another copy of the program finds the
  // main window by it.
  static constexpr char kFormClass[] = "ZentrelForm";

  Win32Backend();
  ~Win32Backend() override;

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
  void Post(Form& form, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  std::uint32_t RegisterWindowMessage(const std::string& name) override;

 private:
  const std::uint32_t windowThreadId_;
  // The screen's DPI: the forms' 96-DPI design is scaled to it.
  const int dpi_;
};

}  // namespace zentrel::ui::win32
