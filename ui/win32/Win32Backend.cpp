#include "ui/win32/Win32Backend.h"

#include "platform/win32/Windows.h"
// windows.h first: this builds on it.
#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Sync.h"
#include "ui/Application.h"
#include "ui/Dpi.h"

namespace zentrel::ui::win32 {
namespace {

// Controls and menu items are numbered from here: component i has id
// kFirstCommandId + i, clear of IDOK and IDCANCEL, which the dialog
// navigation of the message loop may send.
constexpr UINT kFirstCommandId = 1000;
// The executable's icon resource, shown in the caption and the task bar.
constexpr char kWindowIcon[] = "TRAY";

struct GdiObjectDelete {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct IconDestroy {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct MenuDestroy {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDelete>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDelete>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroy>;

// What the backend keeps for one form's window. The window's user data
// points here; the form owns it.
struct Win32Window final : NativeWindow {
  // Where a menu-bar item sits, for changing its state.
  struct MenuSlot {
    HMENU menu = nullptr;
    UINT position = 0;
  };

  Form* form = nullptr;
  HWND hwnd = nullptr;
  int dpi = kDesignDpi;             // the screen's; the design is scaled to it
  bool routing = false;             // messages reach the form once the window is complete
  std::vector<HWND> controls;       // by component index; null for menu items
  std::vector<MenuSlot> menuSlots;  // by component index; for menu-bar items
  std::vector<std::pair<Font, UniqueFont>> fonts;
  std::vector<UniqueBitmap> bitmaps;
  std::vector<UniqueIcon> icons;

  // Changes of the components' records, in the order they were made, each
  // with the record as it was right after it; they wait here for the
  // window's thread.
  struct ComponentChange {
    std::size_t index;
    ComponentState state;
  };
  platform::Mutex changesMutex{"component changes"};
  std::vector<ComponentChange> changes;  // guarded by changesMutex
};

HINSTANCE Instance() {
  return ::GetModuleHandleA(nullptr);
}

HWND AsWindow(const Form& form) {
  return reinterpret_cast<HWND>(form.Handle());
}

Win32Window* WindowOf(HWND hwnd) {
  return reinterpret_cast<Win32Window*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

void ShowError(const char* text) {
  try {
    application().ShowException(text);
  } catch (...) {
    // The error box itself failed; nothing is left to tell.
  }
}

LRESULT CALLBACK FormWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* window = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    window->hwnd = hwnd;
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  Win32Window* window = WindowOf(hwnd);
  if (window == nullptr || !window->routing) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
  Message message{msg, wParam, lParam, 0};
  // An exception must not unwind through Windows' frames: it is shown in the
  // standard error box, and the message counts as handled.
  try {
    window->form->Perform(message);
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError("");
  }
  return message.result;
}

HFONT FontFor(Win32Window& window, const Font& font) {
  for (const auto& [known, handle] : window.fonts) {
    if (known.name == font.name && known.height == font.height && known.bold == font.bold)
      return handle.get();
  }
  // A negative height asks for the character height rather than the cell.
  UniqueFont created(::CreateFontA(-ScaleForDpi(font.height, window.dpi), 0, 0, 0,
                                   font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, font.name.c_str()));
  HFONT handle = created.get();
  window.fonts.emplace_back(font, std::move(created));
  return handle;
}

// Appends `items` to `menu`; records where each sits when `record` is set
// (the menu bar, which lives as long as the window).
void AppendItems(Win32Window* record, HMENU menu, const std::vector<MenuItem*>& items) {
  UINT position = 0;
  for (MenuItem* item : items) {
    const ComponentState state = item->State();
    UINT flags = MF_STRING | (state.enabled ? MF_ENABLED : MF_GRAYED);
    UINT_PTR id = kFirstCommandId + item->Index();
    if (!item->Items().empty()) {
      HMENU submenu = ::CreatePopupMenu();
      AppendItems(record, submenu, item->Items());
      flags |= MF_POPUP;
      id = reinterpret_cast<UINT_PTR>(submenu);
    }
    ::AppendMenuA(menu, flags, id, state.caption.c_str());
    if (record != nullptr) record->menuSlots[item->Index()] = {menu, position};
    ++position;
  }
}

// A picture drawn for 96 DPI, stretched to the screen's DPI.
UniqueBitmap ScaledBitmap(UniqueBitmap bitmap, int dpi) {
  BITMAP info{};
  if (dpi == kDesignDpi || ::GetObjectA(bitmap.get(), sizeof(info), &info) == 0) return bitmap;
  auto* scaled = static_cast<HBITMAP>(::CopyImage(bitmap.get(), IMAGE_BITMAP, ScaleForDpi(info.bmWidth, dpi),
                                                  ScaleForDpi(info.bmHeight, dpi), 0));
  if (scaled != nullptr) bitmap.reset(scaled);
  return bitmap;
}

void SetPicture(Win32Window& window, Image& image, HWND control) {
  if (image.PictureResource().empty()) return;
  if (image.GetPictureKind() == PictureKind::kIcon) {
    // The icon (the notification area's) is loaded at the system's small-icon
    // size, 16 x 16 at 96 DPI, whatever the frame.
    UniqueIcon icon(static_cast<HICON>(::LoadImageA(Instance(), image.PictureResource().c_str(), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXSMICON),
                                                    ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
    if (!icon) return;
    ::SendMessageA(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon.get()));
    image.SetPictureHandle(reinterpret_cast<std::uintptr_t>(icon.get()));
    window.icons.push_back(std::move(icon));
  } else {
    UniqueBitmap bitmap(static_cast<HBITMAP>(
        ::LoadImageA(Instance(), image.PictureResource().c_str(), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
    if (!bitmap) return;
    bitmap = ScaledBitmap(std::move(bitmap), window.dpi);
    ::SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap.get()));
    image.SetPictureHandle(reinterpret_cast<std::uintptr_t>(bitmap.get()));
    window.bitmaps.push_back(std::move(bitmap));
  }
}

// An auto-sized label grows to its caption's width in its font.
void FitLabel(const Win32Window& window, const Control& control, HWND hwnd, const std::string& caption) {
  const auto* label = dynamic_cast<const Label*>(&control);
  if (label == nullptr || !label->AutoSize()) return;
  HDC dc = ::GetDC(hwnd);
  if (dc == nullptr) return;
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(hwnd, WM_GETFONT, 0, 0)));
  SIZE extent{};
  const BOOL measured =
      ::GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  ::SelectObject(dc, previous);
  ::ReleaseDC(hwnd, dc);
  const Bounds bounds = ScaleForDpi(label->GetBounds(), window.dpi);
  if (!measured || extent.cx <= bounds.width) return;
  ::SetWindowPos(hwnd, nullptr, 0, 0, extent.cx, bounds.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CreateControl(Win32Window& window, Control& control) {
  const ComponentState state = control.State();
  const char* windowClass = "STATIC";
  DWORD style = WS_CHILD;
  auto* image = dynamic_cast<Image*>(&control);
  if (dynamic_cast<Button*>(&control) != nullptr) {
    windowClass = "BUTTON";
    style |= BS_PUSHBUTTON;
  } else if (image != nullptr) {
    style |= image->GetPictureKind() == PictureKind::kIcon ? SS_ICON : SS_BITMAP;
  } else {
    style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  }
  if (control.TabOrder() >= 0) style |= WS_TABSTOP;
  if (state.visible) style |= WS_VISIBLE;
  if (!state.enabled) style |= WS_DISABLED;
  const Bounds bounds = ScaleForDpi(control.GetBounds(), window.dpi);
  HWND child = ::CreateWindowExA(
      0, windowClass, image != nullptr ? "" : state.caption.c_str(), style, bounds.left, bounds.top,
      bounds.width, bounds.height, window.hwnd,
      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kFirstCommandId + control.Index())), Instance(), nullptr);
  if (child == nullptr)
    throw std::runtime_error("A control of window \"" + window.form->Caption() + "\" could not be created.");
  window.controls[control.Index()] = child;
  const Font* font = control.OwnFont() != nullptr ? control.OwnFont() : &window.form->GetFont();
  ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(window, *font)), FALSE);
  if (image != nullptr) SetPicture(window, *image, child);
  FitLabel(window, control, child, state.caption);
}

std::string WindowText(HWND hwnd) {
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(hwnd)) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

ATOM formClassAtom = 0;

bool IsFormWindow(HWND hwnd) {
  return hwnd != nullptr && static_cast<ATOM>(::GetClassLongPtrA(hwnd, GCW_ATOM)) == formClassAtom;
}

// Dispatches one message; keyboard navigation between a form's controls
// (Tab, Space on a button) is handled as in a dialog.
void DispatchOne(MSG& msg) {
  HWND root = msg.hwnd != nullptr ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (IsFormWindow(root) && ::IsDialogMessageA(root, &msg)) return;
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
}

// The system DPI, which a DPI-aware program's windows are to follow (the
// manifest declares the awareness; an unaware program is told 96).
int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return kDesignDpi;
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

}  // namespace

Win32Backend::Win32Backend() : windowThreadId_(::GetCurrentThreadId()), dpi_(SystemDpi()) {
  // The buttons and labels of Common Controls 6 (themed), which the manifest
  // asks for.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = FormWindowProc;
  windowClass.hInstance = Instance();
  windowClass.hIcon = ::LoadIconA(Instance(), kWindowIcon);
  windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kFormClass;
  formClassAtom = ::RegisterClassExA(&windowClass);
  if (formClassAtom == 0) throw std::runtime_error("The window class could not be registered.");
}

Win32Backend::~Win32Backend() {
  ::UnregisterClassA(kFormClass, Instance());
  formClassAtom = 0;
}

bool Win32Backend::OnWindowThread() const {
  return ::GetCurrentThreadId() == windowThreadId_;
}

std::unique_ptr<NativeWindow> Win32Backend::CreateNativeWindow(Form& form, platform::WindowHandle& handle) {
  auto window = std::make_unique<Win32Window>();
  window->form = &form;
  window->dpi = dpi_;
  window->controls.assign(form.Components().size(), nullptr);
  window->menuSlots.assign(form.Components().size(), {});

  DWORD style = WS_CAPTION | WS_CLIPCHILDREN;
  DWORD exStyle = 0;
  const unsigned icons = form.BorderIcons();
  if (icons & biSystemMenu) style |= WS_SYSMENU;
  if (form.GetBorderStyle() == BorderStyle::bsDialog) {
    style |= WS_POPUP;
    exStyle |= WS_EX_DLGMODALFRAME;
  } else {
    if (icons & biMinimize) style |= WS_MINIMIZEBOX;
    if (icons & biMaximize) style |= WS_MAXIMIZEBOX;
  }

  UniqueMenu menuBar;
  if (form.Menu() != nullptr) {
    menuBar.reset(::CreateMenu());
    AppendItems(window.get(), menuBar.get(), form.Menu()->Items());
  }
  // The form gives its client size; the window's outer size follows from the
  // frame, the caption and the menu bar.
  RECT frame{0, 0, ScaleForDpi(form.ClientWidth(), dpi_), ScaleForDpi(form.ClientHeight(), dpi_)};
  ::AdjustWindowRectEx(&frame, style, menuBar != nullptr, exStyle);
  // Forms other than the main form are owned by it: they stay above it and
  // go with it.
  Form* mainForm = form.App().MainForm();
  HWND owner = mainForm != nullptr && mainForm != &form ? AsWindow(*mainForm) : nullptr;
  HWND hwnd =
      ::CreateWindowExA(exStyle, kFormClass, form.Caption().c_str(), style, ScaleForDpi(form.Left(), dpi_),
                        ScaleForDpi(form.Top(), dpi_), frame.right - frame.left, frame.bottom - frame.top,
                        owner, menuBar.get(), Instance(), window.get());
  if (hwnd == nullptr)
    throw std::runtime_error("The window \"" + form.Caption() + "\" could not be created.");
  static_cast<void>(menuBar.release());  // the window owns its menu bar now

  // Controls are created in tab order (which follows creation order on
  // Windows), the ones without a tab stop first.
  std::vector<Control*> controls;
  for (Component* component : form.Components()) {
    if (auto* control = dynamic_cast<Control*>(component)) controls.push_back(control);
  }
  std::stable_sort(controls.begin(), controls.end(),
                   [](const Control* a, const Control* b) { return a->TabOrder() < b->TabOrder(); });
  try {
    for (Control* control : controls) CreateControl(*window, *control);
  } catch (...) {
    ::DestroyWindow(hwnd);
    throw;
  }
  window->routing = true;
  handle = reinterpret_cast<platform::WindowHandle>(hwnd);
  return window;
}

void Win32Backend::DestroyNativeWindow(Form& form) {
  HWND hwnd = AsWindow(form);
  if (hwnd == nullptr) return;
  // The record goes with the form: no message may reach it any more.
  ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(hwnd);
}

void Win32Backend::ShowWindow(Form& form, bool visible) {
  HWND hwnd = AsWindow(form);
  if (!visible) {
    ::ShowWindow(hwnd, SW_HIDE);
  } else {
    // A window minimised to the task bar comes back at its size.
    ::ShowWindow(hwnd, ::IsIconic(hwnd) ? SW_RESTORE : SW_SHOWNORMAL);
  }
}

void Win32Backend::BringToFront(Form& form) {
  HWND hwnd = AsWindow(form);
  ::BringWindowToTop(hwnd);
  ::SetForegroundWindow(hwnd);
}

void Win32Backend::SetWindowCaption(Form& form, const std::string& caption) {
  ::SetWindowTextA(AsWindow(form), caption.c_str());
}

namespace {

// Brings one change of a component's record to its control or menu item.
void ApplyChange(Win32Window& window, const Component& component, const ComponentState& state) {
  if (HWND control = window.controls[component.Index()]) {
    if (dynamic_cast<const Image*>(&component) == nullptr && WindowText(control) != state.caption) {
      ::SetWindowTextA(control, state.caption.c_str());
      FitLabel(window, static_cast<const Control&>(component), control, state.caption);
    }
    ::EnableWindow(control, state.enabled);
    ::ShowWindow(control, state.visible ? SW_SHOWNA : SW_HIDE);
    return;
  }
  const Win32Window::MenuSlot& slot = window.menuSlots[component.Index()];
  if (slot.menu == nullptr) return;
  ::EnableMenuItem(slot.menu, slot.position, MF_BYPOSITION | (state.enabled ? MF_ENABLED : MF_GRAYED));
  char current[256] = {};
  ::GetMenuStringA(slot.menu, slot.position, current, sizeof(current), MF_BYPOSITION);
  if (state.caption != current) {
    MENUITEMINFOA info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;
    std::string caption = state.caption;
    info.dwTypeData = caption.data();
    ::SetMenuItemInfoA(slot.menu, slot.position, TRUE, &info);
  }
  ::DrawMenuBar(window.hwnd);
}

}  // namespace

void Win32Backend::ComponentChanged(Form& form, const Component& component, const ComponentState& state) {
  // Always through the window's queue of changes, even on the window's
  // thread, so that no window code runs under the record lock; the message
  // only tells the window's thread to apply what waits.
  HWND hwnd = AsWindow(form);
  Win32Window* window = hwnd != nullptr ? WindowOf(hwnd) : nullptr;
  if (window == nullptr) return;
  {
    std::lock_guard lock(window->changesMutex);
    window->changes.push_back({component.Index(), state});
  }
  ::PostMessageA(hwnd, kCmApplyComponent, 0, 0);
}

void Win32Backend::ApplyComponentChanges(Form& form) {
  Win32Window* window = WindowOf(AsWindow(form));
  if (window == nullptr) return;
  std::vector<Win32Window::ComponentChange> changes;
  {
    std::lock_guard lock(window->changesMutex);
    changes.swap(window->changes);
  }
  for (const Win32Window::ComponentChange& change : changes) {
    ApplyChange(*window, *form.Components()[change.index], change.state);
  }
}

void Win32Backend::DefaultHandler(Form& form, Message& message) {
  // A button click (BN_CLICKED) or a menu command: notification code 0 and
  // the component's id. A command queued before its component was disabled
  // (a click just before a worker locked the commands) is dropped.
  if (message.msg == WM_COMMAND && HIWORD(message.wParam) == 0) {
    const std::size_t index = LOWORD(message.wParam) - kFirstCommandId;
    if (LOWORD(message.wParam) >= kFirstCommandId && index < form.Components().size()) {
      Component& component = *form.Components()[index];
      if (component.Enabled()) component.Click();
      message.result = 0;
      return;
    }
  }
  message.result = ::DefWindowProcA(AsWindow(form), message.msg, message.wParam, message.lParam);
}

void Win32Backend::TrackPopup(PopupMenu& menu, int x, int y) {
  HWND owner = AsWindow(menu.Owner());
  UniqueMenu popup(::CreatePopupMenu());
  AppendItems(nullptr, popup.get(), menu.Items());
  // The chosen item comes back as WM_COMMAND to the owner window.
  ::TrackPopupMenu(popup.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
  // Without a message after the menu, the next popup of a notification-area
  // window may not close when the user clicks elsewhere.
  ::PostMessageA(owner, WM_NULL, 0, 0);
}

void Win32Backend::RunLoop(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return;  // WM_QUIT: the session ends
    DispatchOne(msg);
  }
}

void Win32Backend::ProcessMessages() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
      return;
    }
    DispatchOne(msg);
  }
}

void Win32Backend::RunModalLoop(Form&, const std::function<bool()>& done) {
  RunLoop(done);
}

void Win32Backend::Wake() {
  ::PostThreadMessageA(windowThreadId_, WM_NULL, 0, 0);
}

void Win32Backend::EnableInput(Form& form, bool enabled) {
  ::EnableWindow(AsWindow(form), enabled);
}

std::uint32_t Win32Backend::RegisterWindowMessage(const std::string& name) {
  return ::RegisterWindowMessageA(name.c_str());
}

}  // namespace zentrel::ui::win32
