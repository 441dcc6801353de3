// The desktop services of a real Windows desktop: message boxes, the
// notification area, the cursor, the foreground window, the shell and window
// messages, forwarded to their ANSI Windows functions.
#pragma once

#include "platform/Desktop.h"

namespace zentrel::ui::win32 {

class Win32Desktop final : public platform::Desktop {
 public:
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
  bool ClaimProgramInstance(const std::string& name) override;
  bool ProgramInstanceRunning(const std::string& name) override;
  platform::WindowHandle FindProgramWindow(const std::string& caption) override;
  void AllowForeground(platform::WindowHandle window) override;

 private:
  // The instance mutex, closed when the desktop goes at the end of the
  // process (the system would close it then anyway).
  struct MutexOwner {
    void* handle = nullptr;
    MutexOwner() = default;
    MutexOwner(const MutexOwner&) = delete;
    MutexOwner& operator=(const MutexOwner&) = delete;
    ~MutexOwner();
  };
  MutexOwner instanceMutex_;
};

}  // namespace zentrel::ui::win32
