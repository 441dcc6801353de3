#include "ui/win32/Win32Desktop.h"

#include "ui/win32/Win32Backend.h"

#include "platform/win32/Windows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace zentrel::ui::win32 {
namespace {

HWND AsWindow(platform::WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

// Window and icon handles travel as 32 bits in the notification record; on
// 64-bit Windows they are 32-bit values extended by sign.
template <class T>
T FromHandle32(std::uint32_t handle) {
  return reinterpret_cast<T>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}

// The box the calling thread is making, seen by its creation hook.
struct BoxWatch {
  Win32Desktop* desktop;
  HWND box = nullptr;
  bool refused = false;
};
thread_local BoxWatch* currentBox = nullptr;

// The message box's dialog (class "#32770") is the first dialog the thread
// makes in MessageBoxExA; windows of other classes (the input method's) are
// let be.
bool IsDialogClass(LPCSTR windowClass) {
  constexpr ULONG_PTR kDialogAtom = 0x8002;
  return IS_INTRESOURCE(windowClass) ? reinterpret_cast<ULONG_PTR>(windowClass) == kDialogAtom
                                     : std::strcmp(windowClass, "#32770") == 0;
}

LRESULT CALLBACK WatchBoxCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && currentBox != nullptr && currentBox->box == nullptr && !currentBox->refused &&
      IsDialogClass(reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs->lpszClass)) {
    const auto box = reinterpret_cast<HWND>(wParam);
    if (!currentBox->desktop->AdoptBox(box)) {
      currentBox->refused = true;
      return 1;  // not made: MessageBoxExA fails
    }
    currentBox->box = box;
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

struct HookRemove {
  void operator()(HHOOK hook) const { ::UnhookWindowsHookEx(hook); }
};

}  // namespace

int Win32Desktop::MessageBox(platform::WindowHandle owner, const std::string& text,
                             const std::string& caption, std::uint32_t style) {
  // Every box is watched from its creation: the end of the program closes
  // the workers' boxes, and one made after it never shows.
  BoxWatch watch{this};
  BoxWatch* const outer = currentBox;
  currentBox = &watch;
  const std::unique_ptr<std::remove_pointer_t<HHOOK>, HookRemove> hook(
      ::SetWindowsHookExA(WH_CBT, WatchBoxCreation, nullptr, ::GetCurrentThreadId()));
  const int answer =
      ::MessageBoxExA(AsWindow(owner), text.c_str(), caption.c_str(), style, LANG_USER_DEFAULT);
  currentBox = outer;
  if (watch.box != nullptr) ForgetBox(watch.box);
  return watch.refused ? IDCANCEL : answer;
}

bool Win32Desktop::AdoptBox(void* box) {
  std::lock_guard lock(boxesMutex_);
  const std::uint32_t thread = ::GetCurrentThreadId();
  if (boxesEnded_ && thread != boxesEndedBy_) return false;
  shownBoxes_.push_back({thread, box});
  return true;
}

void Win32Desktop::ForgetBox(void* box) {
  std::lock_guard lock(boxesMutex_);
  shownBoxes_.erase(std::remove_if(shownBoxes_.begin(), shownBoxes_.end(),
                                   [box](const ShownBox& shown) { return shown.box == box; }),
                    shownBoxes_.end());
}

void Win32Desktop::EndWorkerBoxes() {
  std::lock_guard lock(boxesMutex_);
  boxesEnded_ = true;
  boxesEndedBy_ = ::GetCurrentThreadId();
  // A posted close reaches the box in its own modal loop, on its thread.
  for (const ShownBox& shown : shownBoxes_) {
    if (shown.thread != boxesEndedBy_) ::PostMessageA(static_cast<HWND>(shown.box), WM_CLOSE, 0, 0);
  }
}

// Our record is the 32-bit shell's NOTIFYICONDATAA of version 5, balloon
// fields included: in a 32-bit build it is the native record, byte for byte.
static_assert(sizeof(void*) != 4 ||
              (sizeof(platform::NotifyIconData) == NOTIFYICONDATAA_V2_SIZE &&
               offsetof(platform::NotifyIconData, szTip) == offsetof(NOTIFYICONDATAA, szTip) &&
               offsetof(platform::NotifyIconData, szInfo) == offsetof(NOTIFYICONDATAA, szInfo) &&
               offsetof(platform::NotifyIconData, uTimeoutOrVersion) == offsetof(NOTIFYICONDATAA, uTimeout) &&
               offsetof(platform::NotifyIconData, szInfoTitle) == offsetof(NOTIFYICONDATAA, szInfoTitle) &&
               offsetof(platform::NotifyIconData, dwInfoFlags) == offsetof(NOTIFYICONDATAA, dwInfoFlags)));

bool Win32Desktop::ShellNotifyIcon(std::uint32_t operation, const platform::NotifyIconData& data) {
  // Our record is the 32-bit shell's record of version 5. The native record
  // has the same fields; on 64-bit Windows its handles are wider, so it is
  // filled field by field and given the native size of the same version.
  NOTIFYICONDATAA native{};
  native.cbSize = data.cbSize == sizeof(platform::NotifyIconData) ? NOTIFYICONDATAA_V2_SIZE : data.cbSize;
  native.hWnd = FromHandle32<HWND>(data.hWnd);
  native.uID = data.uID;
  native.uFlags = data.uFlags;
  native.uCallbackMessage = data.uCallbackMessage;
  native.hIcon = FromHandle32<HICON>(data.hIcon);
  static_assert(sizeof(native.szTip) == sizeof(data.szTip) && sizeof(native.szInfo) == sizeof(data.szInfo) &&
                sizeof(native.szInfoTitle) == sizeof(data.szInfoTitle));
  std::memcpy(native.szTip, data.szTip, sizeof(native.szTip));
  native.dwState = data.dwState;
  native.dwStateMask = data.dwStateMask;
  std::memcpy(native.szInfo, data.szInfo, sizeof(native.szInfo));
  native.uTimeout = data.uTimeoutOrVersion;
  std::memcpy(native.szInfoTitle, data.szInfoTitle, sizeof(native.szInfoTitle));
  native.dwInfoFlags = data.dwInfoFlags;
  return ::Shell_NotifyIconA(operation, &native) != FALSE;
}

bool Win32Desktop::GetCursorPos(platform::CursorPoint& point) {
  POINT cursor{};
  if (!::GetCursorPos(&cursor)) return false;
  point = {cursor.x, cursor.y};
  return true;
}

bool Win32Desktop::SetForegroundWindow(platform::WindowHandle window) {
  return ::SetForegroundWindow(AsWindow(window)) != FALSE;
}

void Win32Desktop::ShellExecute(platform::WindowHandle owner, const std::string& verb,
                                const std::string& file) {
  ::ShellExecuteA(AsWindow(owner), verb.c_str(), file.c_str(), nullptr, nullptr, SW_SHOW);
}

std::intptr_t Win32Desktop::SendMessage(platform::WindowHandle window, std::uint32_t message,
                                        std::uintptr_t wParam, std::intptr_t lParam) {
  return ::SendMessageA(AsWindow(window), message, wParam, lParam);
}

bool Win32Desktop::PostMessage(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  return ::PostMessageA(AsWindow(window), message, wParam, lParam) != FALSE;
}

Win32Desktop::MutexOwner::~MutexOwner() {
  if (handle != nullptr) ::CloseHandle(handle);
}

bool Win32Desktop::ClaimProgramInstance(const std::string& name) {
  if (instanceMutex_.handle != nullptr) return true;
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return error != ERROR_ACCESS_DENIED;
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  instanceMutex_.handle = mutex;
  return true;
}

bool Win32Desktop::ProgramInstanceRunning(const std::string& name) {
  HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(mutex);
  return true;
}

platform::WindowHandle Win32Desktop::FindProgramWindow(const std::string& caption) {
  return reinterpret_cast<platform::WindowHandle>(::FindWindowA(Win32Backend::kFormClass, caption.c_str()));
}

bool Win32Desktop::SendMessageWithin(platform::WindowHandle window, std::uint32_t message,
                                     std::uint32_t timeoutMs) {
  DWORD_PTR result = 0;
  return ::SendMessageTimeoutA(AsWindow(window), message, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
}

void Win32Desktop::AllowForeground(platform::WindowHandle window) {
  DWORD process = 0;
  if (::GetWindowThreadProcessId(AsWindow(window), &process) != 0) ::AllowSetForegroundWindow(process);
}

}  // namespace zentrel::ui::win32
