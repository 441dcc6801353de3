// The desktop services: message boxes, the notification area, the cursor,
// the foreground window, the shell and window messages. The real window
// framework (ui/win32) forwards them to Windows; the headless framework
// (ui/headless) answers them from a script.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Records.h"
#include "platform/Types.h"

namespace zentrel::platform {

// Message box styles and answers, with Windows' values.
inline constexpr std::uint32_t kMbOkCancel = 0x01u;
inline constexpr std::uint32_t kMbRetryCancel = 0x05u;
inline constexpr std::uint32_t kMbIconWarning = 0x30u;
inline constexpr std::uint32_t kMbIconInformation = 0x40u;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;

struct CursorPoint {
  int x = 0;
  int y = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // MessageBoxExA with the user's default language; blocks the calling thread
  // until the user answers, and returns the answer (kIdOk, kIdCancel, ...).
  virtual int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                         std::uint32_t style) = 0;
  // Shell_NotifyIconA; true when the shell accepted the request.
  virtual bool ShellNotifyIcon(std::uint32_t operation, const NotifyIconData& data) = 0;
  virtual bool GetCursorPos(CursorPoint& point) = 0;
  virtual bool SetForegroundWindow(WindowHandle window) = 0;
  // ShellExecuteA with no parameters, no working directory and SW_SHOW.
  virtual void ShellExecute(WindowHandle owner, const std::string& verb, const std::string& file) = 0;
  // SendMessageA: returns once the window's thread has handled the message.
  virtual std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) = 0;
  // PostMessageA: queues the message for the window's thread.
  virtual bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) = 0;

  // --- One copy of the program ---------------------------------------------
  // CreateMutexA for the machine-wide name `name`, kept until the process
  // ends: true when no other process holds it, false when one does (also
  // when it belongs to another user and cannot be opened). A mutex that
  // cannot be made at all gives true: the program runs rather than not.
  virtual bool ClaimProgramInstance(const std::string& name) = 0;
  // OpenMutexA: whether a process holds the machine-wide name `name` (also
  // when it belongs to another user), without claiming it.
  virtual bool ProgramInstanceRunning(const std::string& name) = 0;
  // FindWindowA: a top-level window of the program's own window class with
  // this caption, from any process of the desktop; 0 when there is none.
  virtual WindowHandle FindProgramWindow(const std::string& caption) = 0;
  // AllowSetForegroundWindow for the process that owns `window`: a program
  // the user has just started may let another come to the front.
  virtual void AllowForeground(WindowHandle window) = 0;
  // SendMessageTimeoutA (SMTO_ABORTIFHUNG) with wParam and lParam 0: true
  // when the window's thread handled the message within `timeoutMs`.
  virtual bool SendMessageWithin(WindowHandle window, std::uint32_t message, std::uint32_t timeoutMs) = 0;

  // --- The end of the program ---------------------------------------------
  // The program is ending, and nothing is left for a worker to ask: from now
  // on a message box asked for on any thread but the caller's (the window
  // thread) is not shown and answers kIdCancel, and every such box already
  // up is closed, answering as its close box would (Cancel where it has one).
  virtual void EndWorkerBoxes() = 0;
};

// The desktop the program talks to, installed by the window framework.
Desktop& desktop();
void InstallDesktop(Desktop* services);

}  // namespace zentrel::platform
