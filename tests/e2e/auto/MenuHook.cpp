// zentrel-auto-hook.dll: reads menus inside the program under test. Wine
// does not let one process read another process's menus, so the automation
// program installs this DLL as a WH_GETMESSAGE hook on the window's thread
// and posts it a query; the hook, now running in the window's thread,
// writes a dump of the menu bar (and of an open popup menu) into the
// asking process's shared-memory section and signals its event.
#include <memory>
#include <string>

#include "platform/win32/Windows.h"
#include "tests/e2e/auto/ScriptLine.h"

namespace {

using zentrel::e2e::MenuEntry;

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueKernelHandle = std::unique_ptr<void, HandleClose>;
struct ViewUnmap {
  void operator()(void* view) const { UnmapViewOfFile(view); }
};

std::string ItemText(HMENU menu, int position) {
  char text[256] = {};
  GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof(text), MF_BYPOSITION);
  return zentrel::e2e::PlainCaption(text);
}

void DumpItems(HMENU menu, const std::string& menuName, std::string& dump) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) continue;
    MenuEntry entry;
    entry.menu = menuName;
    entry.item = ItemText(menu, i);
    entry.id = GetMenuItemID(menu, i);
    entry.enabled = (state & (MF_GRAYED | MF_DISABLED)) == 0;
    dump += zentrel::e2e::FormatMenuEntry(entry);
  }
}

// Adds the items of a popup menu window (class #32768) this thread shows.
BOOL CALLBACK DumpOpenPopup(HWND candidate, LPARAM param) {
  char cls[16] = {};
  GetClassNameA(candidate, cls, sizeof(cls));
  if (lstrcmpA(cls, "#32768") == 0 && IsWindowVisible(candidate)) {
    auto menu = reinterpret_cast<HMENU>(SendMessageA(candidate, MN_GETHMENU, 0, 0));
    if (menu) DumpItems(menu, "popup", *reinterpret_cast<std::string*>(param));
  }
  return TRUE;
}

// The menu bar's popups and the popup menus this thread has open.
std::string DumpMenus(HWND window) {
  std::string dump;
  if (HMENU bar = GetMenu(window)) {
    const int count = GetMenuItemCount(bar);
    for (int i = 0; i < count; ++i) {
      if (HMENU popup = GetSubMenu(bar, i)) DumpItems(popup, ItemText(bar, i), dump);
    }
  }
  EnumThreadWindows(GetCurrentThreadId(), DumpOpenPopup, reinterpret_cast<LPARAM>(&dump));
  return dump;
}

void AnswerQuery(HWND window, DWORD askingProcess, bool endPopup) {
  const std::string dump = DumpMenus(window).substr(0, zentrel::e2e::kMenuDumpBytes - 1);
  if (endPopup) EndMenu();
  UniqueKernelHandle section(
      OpenFileMappingA(FILE_MAP_WRITE, FALSE, zentrel::e2e::MenuDumpSectionName(askingProcess).c_str()));
  UniqueKernelHandle done(
      OpenEventA(EVENT_MODIFY_STATE, FALSE, zentrel::e2e::MenuDumpDoneEventName(askingProcess).c_str()));
  if (!section || !done) return;
  std::unique_ptr<void, ViewUnmap> view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return;
  lstrcpynA(static_cast<char*>(view.get()), dump.c_str(), static_cast<int>(dump.size() + 1));
  SetEvent(done.get());
}

}  // namespace

extern "C" __attribute__((dllexport)) LRESULT CALLBACK ZentrelAutoGetMessageHook(int code, WPARAM wParam,
                                                                                 LPARAM lParam) {
  static const UINT queryMessage = RegisterWindowMessageA(zentrel::e2e::kMenuQueryMessageName);
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (msg->message == queryMessage) {
      AnswerQuery(msg->hwnd, static_cast<DWORD>(msg->wParam), msg->lParam == 1);
      msg->message = WM_NULL;  // nothing else is to see the query
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
