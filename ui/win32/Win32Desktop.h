// The desktop services of a real Windows desktop: message boxes, the
// notification area, the cursor, the foreground window, the shell and window
// messages, forwarded to their ANSI Windows functions.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Sync.h"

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
  bool SendMessageWithin(platform::WindowHandle window, std::uint32_t message,
                         std::uint32_t timeoutMs) override;
  void EndWorkerBoxes() override;

  // The box being made on the calling thread (its dialog window): false
  // when the program is ending and the box is not to be shown. Otherwise it
  // is recorded, so that the end of the program can close it.
  bool AdoptBox(void* box);

 private:
  struct ShownBox {
    std::uint32_t thread;
    void* box;
  };
  void ForgetBox(void* box);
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

  platform::Mutex boxesMutex_{"shown boxes"};
  std::vector<ShownBox> shownBoxes_;  // guarded by boxesMutex_, as are the two below
  bool boxesEnded_ = false;
  std::uint32_t boxesEndedBy_ = 0;  // the thread whose boxes are still shown
};

}  // namespace zentrel::ui::win32
