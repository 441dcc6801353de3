// zentrel-auto: drives the windows of another program in the same Wine (or
// Windows) desktop, for the end-to-end tests. It finds top-level windows by
// caption, reads captions, enabled states, visibility and positions of their
// controls and menu items, clicks buttons and menu items, sends system
// commands and the notification-icon callback, answers message boxes and
// takes screenshots of the desktop.
//
//   zentrel-auto.exe <command> <args...>   one command, exit code 0 when it held
//   zentrel-auto.exe --script <file>       commands one a line, stops at the first failure
//   zentrel-auto.exe --serve               commands one a line from standard input; one
//                                          answer line each ("ok ..." or "fail ...")
//
// Every wait polls with a time-out; nothing waits without bound.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Windows.h"
#include "tests/e2e/auto/ScriptLine.h"
#include "tests/e2e/auto/ShellQueries.h"

namespace zentrel::e2e {
namespace {

// Each command, whether from the command line, a script or standard input, reaches Run as a list
// of words and comes back as an Outcome that Print turns into one answer line. The handlers look a
// window up by caption on every command and keep no handle for the next one; only the default
// time-out in Session carries over. What they need to see they poll for with PollUntil, and what
// they change in the other program they change by posting messages, so an ok to a click means the
// message was queued, not that its effect is there. A script therefore follows an action with a
// wait or an expectation. Menus take a detour through a hook DLL that writes a dump into shared
// memory.
constexpr UINT kTrayCallbackMessage = WM_APP + 100;
// Sent as wParam of the callback message, with the mouse message as lParam. Both this id and the
// message number have to equal those the program under test gave its icon, or its window ignores
// the post.
constexpr WPARAM kTrayIconId = 1006;
constexpr DWORD kPollIntervalMs = 50;
constexpr int kMessageTextControlId = 0xFFFF;
// Bounds one query of the hook, whatever time-out the command has. A polling command does not cut
// a running query short, so with a time-out of 10000 ms a query begun at 9990 ms may last until
// 14990 ms.
constexpr DWORD kMenuQueryTimeoutMs = 5000;

// The text is the value read when ok is true and the reason when it is false; Print writes it
// after the word ok or fail, and leaves it out when empty.
struct Outcome {
  bool ok = true;
  std::string text;
};
Outcome Ok(std::string text = {}) {
  return {true, std::move(text)};
}
Outcome Fail(std::string text) {
  return {false, std::move(text)};
}

// Lives as long as one run of lines, so a timeout command applies to the lines after it in the
// same script or serve session and to nothing else.
struct Session {
  int expectTimeoutMs = 10000;
};

// Polls `condition` every kPollIntervalMs until it holds or `timeoutMs` has
// passed; true when it held.
bool PollUntil(int timeoutMs, const std::function<bool()>& condition) {
  // GetTickCount64 does not wrap around after 49.7 days as the 32-bit tick count does, so the
  // comparison with the deadline needs no care for overflow.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    // The condition is tested before the clock, so a time-out of 0 still gives one look, and there
    // is a last look after the final sleep. Callers rely on this first run to fill the variables
    // their lambdas capture.
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollIntervalMs);
  }
}

// The caption is cut to 1023 characters. The zeroed buffer makes a window that has no text, or has
// just been destroyed, read as an empty string.
std::string WindowText(HWND window) {
  char buffer[1024] = {};
  GetWindowTextA(window, buffer, sizeof(buffer));
  return buffer;
}

std::string ClassName(HWND window) {
  char buffer[256] = {};
  GetClassNameA(window, buffer, sizeof(buffer));
  return buffer;
}

// The top-level windows whose caption is exactly `caption`.
struct CaptionSearch {
  const std::string* caption;
  std::vector<HWND> found;
};
// Returning TRUE keeps EnumWindows going; a FALSE here would end the search at the first match and
// hide further windows with the same caption.
BOOL CALLBACK CollectByCaption(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<CaptionSearch*>(param);
  if (WindowText(window) == *search->caption) search->found.push_back(window);
  return TRUE;
}
std::vector<HWND> TopLevelWindows(const std::string& caption) {
  CaptionSearch search{&caption, {}};
  EnumWindows(CollectByCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The window with this caption, a visible one when there is one.
HWND FindTopLevel(const std::string& caption) {
  // The first hidden match in enumeration order is kept only as a fallback. It lets commands reach
  // a program that has hidden its window, while a visible window of the same caption still wins.
  HWND hidden = nullptr;
  for (HWND window : TopLevelWindows(caption)) {
    if (IsWindowVisible(window)) return window;
    if (!hidden) hidden = window;
  }
  return hidden;
}

HWND FindVisibleTopLevel(const std::string& caption) {
  HWND window = FindTopLevel(caption);
  // FindTopLevel returns a hidden window only when it met no visible one, so testing its single
  // result is enough to know that none is visible.
  return window && IsWindowVisible(window) ? window : nullptr;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
  return TRUE;
}
// EnumChildWindows also visits children of children, so controls nested in panels or group boxes
// are found by caption. GetDlgItem, used for ids, looks at direct children only.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

bool IsStatic(HWND window) {
  // Window class names are not case-sensitive in Windows, hence the comparison without regard to
  // case.
  return lstrcmpiA(ClassName(window).c_str(), "Static") == 0;
}

// Makes a single attempt and returns null when nothing matches; the waiting is left to
// ResolveControl.
HWND FindControl(HWND window, const ControlSelector& wanted) {
  switch (wanted.kind) {
    case ControlSelector::Kind::Client:
      // Returning the window itself is how the client area is marked: ExpectRect compares control
      // with window to tell this case from a real child.
      return window;
    case ControlSelector::Kind::Message:
      return GetDlgItem(window, kMessageTextControlId);
    case ControlSelector::Kind::Id:
      return GetDlgItem(window, wanted.id);
    case ControlSelector::Kind::Status: {
      // A label that does not begin with "Status:" is still wanted by a caller that reads or
      // checks it, so the first static control stands in when no caption has that prefix.
      HWND firstStatic = nullptr;
      for (HWND child : Children(window)) {
        if (!IsStatic(child)) continue;
        if (WindowText(child).starts_with("Status:")) return child;
        if (!firstStatic) firstStatic = child;
      }
      return firstStatic;
    }
    case ControlSelector::Kind::Caption:
      for (HWND child : Children(window)) {
        if (CaptionMatches(WindowText(child), wanted.caption)) return child;
      }
      return nullptr;
  }
  return nullptr;
}

// Resolves a window and one of its controls, waiting up to `timeoutMs` for
// both to exist.
struct Target {
  HWND window = nullptr;
  HWND control = nullptr;
};
// Both handles are looked up afresh on every poll, so a window that is replaced while waiting does
// not leave a stale handle behind. The result of the poll is not needed: whichever of the two
// fields is still null says what was missing.
Outcome ResolveControl(const std::string& caption, const std::string& controlWord, int timeoutMs,
                       Target& target) {
  const ControlSelector wanted = ParseControlSelector(controlWord);
  PollUntil(timeoutMs, [&] {
    target.window = FindTopLevel(caption);
    target.control = target.window ? FindControl(target.window, wanted) : nullptr;
    return target.control != nullptr;
  });
  if (!target.window) return Fail("no window '" + caption + "'");
  if (!target.control) return Fail("window '" + caption + "' has no control '" + controlWord + "'");
  return Ok();
}

// unique_ptr calls its deleter only for a non-null pointer. That suits CreateFileMapping and
// CreateEvent, which return null on failure, but not CreateFile, which returns
// INVALID_HANDLE_VALUE.
struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueKernelHandle = std::unique_ptr<void, HandleClose>;
struct ViewUnmap {
  void operator()(const void* view) const { UnmapViewOfFile(view); }
};
struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
struct HookRemove {
  void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};

std::string HookDllPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string dir(path);
  // Keeps the directory with its separator: in "C:\t\zentrel-auto.exe" the last one is at index 4,
  // so the erase starts at 5 and leaves "C:\t\". Without a separator npos + 1 wraps to 0, and the
  // bare DLL name remains.
  dir.erase(dir.find_last_of("\\/") + 1);
  return dir + "zentrel-auto-hook.dll";
}

// Menus of another process cannot be read from here under Wine: the hook
// DLL is installed on the window's thread and asked for a dump of the
// window's menus (see MenuHook.cpp). With `endPopup` the hook also closes a
// popup menu that is open, after reading it.
Outcome QueryMenus(HWND window, bool endPopup, std::vector<MenuEntry>& entries) {
  // The process id is part of the names of the section and the event, so two copies of this tool
  // running at once do not read each other's dumps. It also travels in wParam, from which the hook
  // can form the same names.
  const DWORD self = GetCurrentProcessId();
  // The section and the event must exist before the message is posted, since the hook answers from
  // another process and may run at once.
  UniqueKernelHandle section(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                static_cast<DWORD>(kMenuDumpBytes),
                                                MenuDumpSectionName(self).c_str()));
  UniqueKernelHandle done(CreateEventA(nullptr, FALSE, FALSE, MenuDumpDoneEventName(self).c_str()));
  if (!section || !done) return Fail("cannot create the menu dump section");
  std::unique_ptr<HINSTANCE__, ModuleFree> hookModule(LoadLibraryA(HookDllPath().c_str()));
  if (!hookModule) return Fail("cannot load " + HookDllPath());
  const FARPROC exported = GetProcAddress(hookModule.get(), "ZentrelAutoGetMessageHook");
  if (!exported) return Fail("the hook DLL has no ZentrelAutoGetMessageHook");
  HOOKPROC hookProc = nullptr;
  // Copying the bytes turns the generic FARPROC into the hook's type without a cast between
  // unrelated function pointer types.
  std::memcpy(&hookProc, &exported, sizeof(hookProc));
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  // Declared after hookModule so that it is destroyed first: the hook is removed before its DLL is
  // unloaded here, on every return path.
  std::unique_ptr<HHOOK__, HookRemove> hook(
      SetWindowsHookExA(WH_GETMESSAGE, hookProc, hookModule.get(), thread));
  if (!hook) return Fail("SetWindowsHookEx failed");
  // A WH_GETMESSAGE hook sees messages as the thread takes them from its queue, so this one has to
  // be posted; a sent message would bypass the hook. RegisterWindowMessage gives the same number
  // in both processes for the same name.
  if (!PostMessageA(window, RegisterWindowMessageA(kMenuQueryMessageName), self, endPopup ? 1 : 0)) {
    return Fail("PostMessage failed");
  }
  // The dump may be read only after the event is set; until then the hook may not have written it,
  // or only a part. A thread that is not fetching messages ends in the time-out.
  if (WaitForSingleObject(done.get(), kMenuQueryTimeoutMs) != WAIT_OBJECT_0) {
    return Fail("the window's thread did not answer the menu query");
  }
  std::unique_ptr<const void, ViewUnmap> view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) return Fail("cannot map the menu dump");
  const char* text = static_cast<const char*>(view.get());
  // strnlen keeps the parser inside the section even when the dump fills it without a terminating
  // zero.
  entries = ParseMenuDump(std::string_view(text, strnlen(text, kMenuDumpBytes)));
  return Ok();
}

// Menu and item must both match exactly. The count in the failure text tells an empty dump, 0
// entries, from a misspelt name among many.
Outcome FindMenuEntry(HWND window, const std::string& menu, const std::string& item, bool endPopup,
                      MenuEntry& found) {
  std::vector<MenuEntry> entries;
  if (Outcome queried = QueryMenus(window, endPopup, entries); !queried.ok) return queried;
  for (const auto& entry : entries) {
    if (entry.menu == menu && entry.item == item) {
      found = entry;
      return Ok();
    }
  }
  return Fail("no menu item '" + menu + " > " + item + "' among " + std::to_string(entries.size()));
}

// Owners of the GDI objects a screenshot uses.
struct ScreenDcRelease {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct MemoryDcDelete {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
struct GdiObjectDelete {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};

// Whether every visible window and control of the desktop has painted what
// it was asked to (no update region left).
BOOL CALLBACK CollectVisibleTopLevel(HWND window, LPARAM param) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}
// A window destroyed during the check has no update region to report and counts as painted. Hidden
// controls are skipped, as they are not painted while hidden and do not show in the picture.
bool EverythingPainted() {
  std::vector<HWND> windows;
  EnumWindows(CollectVisibleTopLevel, reinterpret_cast<LPARAM>(&windows));
  for (HWND window : windows) {
    if (GetUpdateRect(window, nullptr, FALSE)) return false;
    for (HWND child : Children(window)) {
      if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) return false;
    }
  }
  return true;
}

// Copies the whole desktop into a 24-bit BMP file, once every window has
// painted (a window just shown is blank until it does), or after
// kPaintWaitMs, saying so.
constexpr int kPaintWaitMs = 5000;
Outcome Screenshot(const std::string& path) {
  const bool painted = PollUntil(kPaintWaitMs, EverythingPainted);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // The owners are released in reverse order: bitmap, memory context, screen context.
  std::unique_ptr<HDC__, ScreenDcRelease> screen(GetDC(nullptr));
  if (!screen) return Fail("no screen device context");
  std::unique_ptr<HDC__, MemoryDcDelete> memory(CreateCompatibleDC(screen.get()));
  std::unique_ptr<HBITMAP__, GdiObjectDelete> bitmap(CreateCompatibleBitmap(screen.get(), width, height));
  if (!memory || !bitmap)
    return Fail("cannot create a bitmap of " + std::to_string(width) + "x" + std::to_string(height));
  HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
  const bool copied = BitBlt(memory.get(), 0, 0, width, height, screen.get(), 0, 0, SRCCOPY) != 0;
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one goes
  // back before the pixels are read. It also lets the bitmap be deleted later, which fails while
  // it is selected.
  SelectObject(memory.get(), previous);
  if (!copied) return Fail("BitBlt of the screen failed");

  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as a BMP file stores them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes. A width of 1366 needs 4098 bytes, and (4098 + 3)
  // & ~3 gives 4100. GetDIBits fills rows of this length, so a smaller buffer would be overrun.
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
  // The result is the number of rows copied; anything but the full height is treated as failure.
  if (GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height), pixels.data(),
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) != height) {
    return Fail("GetDIBits failed");
  }
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  // A 24-bit image has no colour table, so the pixels start right after the two headers, at 14 +
  // 40 = 54. For 1366x768 the file size is 54 + 4100 * 768 = 3148854.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  if (!out) return Fail("cannot write " + path);
  return Ok(painted ? path
                    : path + " (a window had not painted after " + std::to_string(kPaintWaitMs) + " ms)");
}

std::string YesNo(bool value) {
  return value ? "yes" : "no";
}

// The two directions are not opposites. Presence needs a visible window, while absence needs that
// no window of this caption exists, hidden ones included, so a program that has only hidden its
// window fails wait-no-window.
Outcome WaitForWindow(const std::vector<std::string>& words, int defaultTimeoutMs, bool present) {
  int timeoutMs = defaultTimeoutMs;
  if (words.size() > 2) {
    auto parsed = ParseTimeoutMs(words[2]);
    if (!parsed) return Fail("bad time-out '" + words[2] + "'");
    timeoutMs = *parsed;
  }
  const std::string& caption = words[1];
  const bool held = PollUntil(timeoutMs, [&] {
    return present ? FindVisibleTopLevel(caption) != nullptr : TopLevelWindows(caption).empty();
  });
  if (held) return Ok();
  return Fail(present ? "no visible window '" + caption + "'" : "window '" + caption + "' still exists");
}

Outcome ExpectText(const std::vector<std::string>& words, int timeoutMs) {
  Target target;
  if (Outcome found = ResolveControl(words[1], words[2], timeoutMs, target); !found.ok) return found;
  // All words from the fourth on are alternatives, and the text has to equal one of them exactly.
  // The text that matched is returned, so the caller learns which it was.
  const std::vector<std::string> expected(words.begin() + 3, words.end());
  std::string seen;
  // This wait starts its own time-out after the one for finding the control, so the command can
  // take up to twice timeoutMs. The control is not looked up again in it.
  const bool held = PollUntil(timeoutMs, [&] {
    seen = WindowText(target.control);
    for (const auto& text : expected) {
      if (seen == text) return true;
    }
    return false;
  });
  return held ? Ok(seen) : Fail("text of '" + words[2] + "' is '" + seen + "'");
}

Outcome ExpectEnabled(const std::vector<std::string>& words, int timeoutMs) {
  const auto wanted = ParseYesNo(words[3]);
  if (!wanted) return Fail("expected yes or no, not '" + words[3] + "'");
  Target target;
  if (Outcome found = ResolveControl(words[1], words[2], timeoutMs, target); !found.ok) return found;
  const bool held = PollUntil(timeoutMs, [&] { return (IsWindowEnabled(target.control) != 0) == *wanted; });
  // The last poll saw the opposite of what was wanted, so the negated wish is the state to report.
  return held ? Ok() : Fail("'" + words[2] + "' enabled: " + YesNo(!*wanted));
}

Outcome ExpectVisible(const std::vector<std::string>& words, int timeoutMs) {
  const auto wanted = ParseYesNo(words[2]);
  if (!wanted) return Fail("expected yes or no, not '" + words[2] + "'");
  HWND window = nullptr;
  const bool held = PollUntil(timeoutMs, [&] {
    window = FindTopLevel(words[1]);
    // A window that does not exist satisfies neither yes nor no. Because FindTopLevel prefers
    // visible windows, "no" holds only when every window of this caption is hidden.
    return window && (IsWindowVisible(window) != 0) == *wanted;
  });
  if (held) return Ok();
  return window ? Fail("visible: " + YesNo(!*wanted)) : Fail("no window '" + words[1] + "'");
}

// A number written with a trailing '+' is a minimum: labels that size
// themselves to their caption grow where the font is wider than designed.
Outcome ExpectRect(const std::vector<std::string>& words, int timeoutMs) {
  int expected[4];
  bool atLeast[4];
  for (int i = 0; i < 4; ++i) {
    std::string word = words[static_cast<std::size_t>(3 + i)];
    // "120+" becomes a minimum of 120, so 131 passes and 119 fails; a plain "120" accepts 120
    // alone. All four numbers are parsed before any waiting, so a typing error fails at once.
    atLeast[i] = !word.empty() && word.back() == '+';
    if (atLeast[i]) word.pop_back();
    auto value = ParseInt(word);
    if (!value) return Fail("bad number '" + words[static_cast<std::size_t>(3 + i)] + "'");
    expected[i] = *value;
  }
  Target target;
  if (Outcome found = ResolveControl(words[1], words[2], timeoutMs, target); !found.ok) return found;
  RECT rect = {};
  if (target.control == target.window) {
    // A client rectangle starts at 0, 0 by definition, so only its width and height tell anything.
    GetClientRect(target.window, &rect);
  } else {
    GetWindowRect(target.control, &rect);
    // GetWindowRect gives screen coordinates; converting both corners to the window's client area
    // makes the numbers independent of where the window stands on the desktop.
    MapWindowPoints(HWND_DESKTOP, target.window, reinterpret_cast<POINT*>(&rect), 2);
  }
  const int actual[4] = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  const std::string seen = std::to_string(actual[0]) + " " + std::to_string(actual[1]) + " " +
                           std::to_string(actual[2]) + " " + std::to_string(actual[3]);
  for (int i = 0; i < 4; ++i) {
    if (atLeast[i] ? actual[i] < expected[i] : actual[i] != expected[i]) {
      return Fail("'" + words[2] + "' is at " + seen);
    }
  }
  return Ok(seen);
}

// click-menu and read-menu wait for the window only and query the menu once. expect-menu-enabled
// repeats the query, so it is the command to use before a click when an item becomes available
// later.
Outcome MenuCommand(const std::vector<std::string>& words, int timeoutMs) {
  HWND window = nullptr;
  PollUntil(timeoutMs, [&] { return (window = FindTopLevel(words[1])) != nullptr; });
  if (!window) return Fail("no window '" + words[1] + "'");
  const std::string& menu = words[2];
  const std::string& item = words[3];
  MenuEntry entry;
  if (words[0] == "click-menu") {
    // A popup menu is closed first, as a click on one of its items would.
    if (Outcome found = FindMenuEntry(window, menu, item, menu == "popup", entry); !found.ok) return found;
    if (!entry.enabled) return Fail("'" + menu + " > " + item + "' is disabled");
    // A high word of 0 marks the command as coming from a menu. It is posted because a handler
    // that opens a modal dialog would keep a sending call from returning.
    if (!PostMessageA(window, WM_COMMAND, MAKEWPARAM(entry.id, 0), 0)) return Fail("PostMessage failed");
    return Ok();
  }
  if (words[0] == "read-menu") {
    if (Outcome found = FindMenuEntry(window, menu, item, false, entry); !found.ok) return found;
    return Ok(entry.enabled ? "enabled" : "disabled");
  }
  const auto wanted = ParseYesNo(words[4]);
  if (!wanted) return Fail("expected yes or no, not '" + words[4] + "'");
  Outcome last = Fail("no answer");
  PollUntil(timeoutMs, [&] {
    last = FindMenuEntry(window, menu, item, false, entry);
    // A failed query or a missing item is retried like a wrong state; only the last attempt
    // decides which failure is reported.
    return last.ok && entry.enabled == *wanted;
  });
  if (!last.ok) return last;
  return entry.enabled == *wanted ? Ok()
                                  : Fail("'" + menu + " > " + item + "' enabled: " + YesNo(entry.enabled));
}

// Posts one message to a top-level window found by caption.
Outcome PostToWindow(const std::string& caption, UINT message, WPARAM wParam, LPARAM lParam, int timeoutMs) {
  HWND window = nullptr;
  PollUntil(timeoutMs, [&] { return (window = FindTopLevel(caption)) != nullptr; });
  if (!window) return Fail("no window '" + caption + "'");
  if (!PostMessageA(window, message, wParam, lParam)) return Fail("PostMessage failed");
  return Ok();
}

// Presses a message box's button and waits until the box has gone, so that
// a question asked again afterwards is a new box.
Outcome Answer(const std::vector<std::string>& words, int defaultTimeoutMs) {
  const auto buttonId = MessageBoxButtonId(words[2]);
  if (!buttonId) return Fail("unknown button '" + words[2] + "'");
  int timeoutMs = defaultTimeoutMs;
  if (words.size() > 3) {
    auto parsed = ParseTimeoutMs(words[3]);
    if (!parsed) return Fail("bad time-out '" + words[3] + "'");
    timeoutMs = *parsed;
  }
  HWND box = nullptr;
  PollUntil(timeoutMs, [&] {
    box = FindVisibleTopLevel(words[1]);
    // "#32770" is the system's class for dialog boxes. The test keeps an ordinary window with the
    // same caption from being taken for the question.
    return box && ClassName(box) == "#32770";
  });
  // The class is tested again because after a time-out box may still hold a visible window of
  // another class.
  if (!box || ClassName(box) != "#32770") return Fail("no message box '" + words[1] + "'");
  HWND button = GetDlgItem(box, *buttonId);
  if (!button) return Fail("message box '" + words[1] + "' has no button " + words[2]);
  // This is the notification the button itself would send to the box when clicked, with its id,
  // the click code and its handle.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(*buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  // The wait follows this box's handle, not its caption, so a second question that appears at once
  // under the same caption does not prolong it.
  if (!PollUntil(timeoutMs, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
    return Fail("message box '" + words[1] + "' did not close");
  }
  return Ok();
}

Outcome Run(Session& session, const std::vector<std::string>& words) {
  std::string reason;
  // The handlers index words by fixed positions and test the size only for an optional time-out,
  // so they depend on this check to refuse a command with too few words, an empty list included.
  if (!CheckCommand(words, reason)) return Fail(reason);
  const std::string& name = words[0];
  const int timeoutMs = session.expectTimeoutMs;
  if (name == "wait-window") return WaitForWindow(words, timeoutMs, true);
  if (name == "wait-no-window") return WaitForWindow(words, timeoutMs, false);
  if (name == "expect-visible") return ExpectVisible(words, timeoutMs);
  if (name == "read-text") {
    Target target;
    if (Outcome found = ResolveControl(words[1], words[2], timeoutMs, target); !found.ok) return found;
    return Ok(WindowText(target.control));
  }
  if (name == "expect-text") return ExpectText(words, timeoutMs);
  if (name == "expect-enabled") return ExpectEnabled(words, timeoutMs);
  if (name == "expect-rect") return ExpectRect(words, timeoutMs);
  if (name == "read-menu" || name == "expect-menu-enabled" || name == "click-menu") {
    return MenuCommand(words, timeoutMs);
  }
  if (name == "click") {
    Target target;
    if (Outcome found = ResolveControl(words[1], words[2], timeoutMs, target); !found.ok) return found;
    // Posted for the same reason as a menu command: a click that brings up a message box would
    // otherwise block this tool, which then could not answer the box.
    if (!PostMessageA(target.control, BM_CLICK, 0, 0)) return Fail("PostMessage failed");
    return Ok();
  }
  if (name == "syscommand") {
    if (words[2] != "minimize" && words[2] != "close") return Fail("expected minimize or close");
    return PostToWindow(words[1], WM_SYSCOMMAND, words[2] == "minimize" ? SC_MINIMIZE : SC_CLOSE, 0,
                        timeoutMs);
  }
  if (name == "tray") {
    if (words[2] != "left" && words[2] != "right") return Fail("expected left or right");
    return PostToWindow(words[1], kTrayCallbackMessage, kTrayIconId,
                        words[2] == "left" ? WM_LBUTTONUP : WM_RBUTTONUP, timeoutMs);
  }
  if (name == "answer") return Answer(words, timeoutMs);
  if (name == "screenshot") return Screenshot(words[1]);
  if (name == "timeout") {
    auto parsed = ParseTimeoutMs(words[1]);
    if (!parsed) return Fail("bad time-out '" + words[1] + "'");
    session.expectTimeoutMs = *parsed;
    return Ok();
  }
  if (name == "read-shortcut" || name == "shell-open" || name == "read-version") {
    const ShellAnswer answer = name == "read-shortcut" ? ReadShortcut(words[1])
                               : name == "shell-open"  ? ShellOpen(words[1])
                                                       : ReadVersionResource(words[1]);
    return {answer.ok, answer.text};
  }
  // Reached when CheckCommand accepts a name that has no branch above; a new command needs both.
  return Fail("command '" + name + "' has no implementation");
}

void Print(const Outcome& outcome) {
  // The flush matters with --serve: the reader at the other end of the pipe waits for this line
  // before it sends the next command.
  std::cout << (outcome.ok ? "ok" : "fail") << (outcome.text.empty() ? "" : " ") << outcome.text << '\n'
            << std::flush;
}

// Runs the lines of `in` one by one. With `stopAtFailure` the first failing
// line ends the run; the result is true when every line held.
bool RunLines(std::istream& in, bool stopAtFailure) {
  Session session;
  bool allHeld = true;
  std::string line;
  while (std::getline(in, line)) {
    // A file written with CRLF line ends, read where they are not translated, would otherwise
    // leave a carriage return in the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SplitLine split = SplitCommandLine(line);
    // Blank lines and quit get no answer line, so a program driving --serve must not wait for one
    // after them.
    if (split.error.empty() && split.words.empty()) continue;
    if (!split.words.empty() && split.words[0] == "quit") break;
    // A line that cannot be split counts as a failed command: it is answered with fail and ends a
    // script.
    const Outcome outcome = split.error.empty() ? Run(session, split.words) : Fail(split.error);
    Print(outcome);
    if (!outcome.ok) {
      allHeld = false;
      if (stopAtFailure) break;
    }
  }
  return allHeld;
}

int Usage() {
  std::cerr << "usage: zentrel-auto.exe <command> <args...> | --script <file> | --serve\ncommands:\n";
  for (const auto& command : Commands()) std::cerr << "  " << command.usage << '\n';
  return 2;
}

}  // namespace
}  // namespace zentrel::e2e

// The exit code is 0 when everything held, 1 when a command failed, and 2 for wrong usage or a
// script that cannot be opened, so a caller can tell a failed expectation from a wrong call.
int main(int argc, char** argv) {
  using namespace zentrel::e2e;
  // Answers go to a pipe read by a shell script: plain LF line ends.
  _setmode(_fileno(stdout), _O_BINARY);
  // Positions and sizes are read in the screen's pixels: to a program not
  // aware of the DPI, Windows would report them scaled back to 96 DPI.
  SetProcessDPIAware();
  if (argc < 2) return Usage();
  const std::string first = argv[1];
  // A failure does not end the serve loop, but one failed line is enough to make the exit code 1
  // at the end.
  if (first == "--serve") return RunLines(std::cin, false) ? 0 : 1;
  if (first == "--script") {
    if (argc != 3) return Usage();
    std::ifstream script(argv[2]);
    if (!script) {
      std::cerr << "cannot read " << argv[2] << '\n';
      return 2;
    }
    return RunLines(script, true) ? 0 : 1;
  }
  Session session;
  const Outcome outcome = Run(session, std::vector<std::string>(argv + 1, argv + argc));
  Print(outcome);
  return outcome.ok ? 0 : 1;
}
