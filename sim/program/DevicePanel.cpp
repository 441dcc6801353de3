/*
 * Shows the state of a simulated machine in a plain Win32 window and turns button clicks into
 * calls on it. On a timer tick or a click, a fresh view is taken from the machine, turned into
 * texts and written to the controls, so the panel keeps no copy of the state. The pointer to the
 * panel's data goes through window creation into the window's user data, where the window
 * procedure finds it for each later message.
 */
#include "sim/program/DevicePanel.h"

#include <array>
#include <string>

#include "platform/win32/Windows.h"

namespace zentrel::simexe {
namespace {

constexpr const char* kClassName = "ZentrelDevicePanel";
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshIntervalMs = 200;
// The caption "Add 5 discs" spells this number out, so the two must change together.
constexpr int kDiscsPerAdd = 5;

// Beside the main window (left 190, top 311, about 340 wide).
constexpr int kPanelLeft = 560;
constexpr int kPanelTop = 240;
// Two button columns fill it exactly: 12 + 132 + 12 + 132 + 12 = 300.
constexpr int kClientWidth = 300;
// Seven text lines end at 152, the gap moves the buttons to 164, and the fifth row runs from 288
// to 313. A further row would need a taller window.
constexpr int kClientHeight = 335;

constexpr int kMargin = 12;
constexpr int kLineHeight = 20;
constexpr int kButtonWidth = 132;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 12;

// These share the window with the text ids from 101 to 107, and GetDlgItem finds controls by id
// alone, so the two ranges must not meet.
enum ButtonId : int {
  kIdEject = 201,
  kIdAddDiscs,
  kIdLoaderPlug,
  kIdDrivePlug,
  kIdNoFault,
  kIdSilent,
  kIdRefusals,
  kIdGarbage,
  kIdLateReplies,
};

struct ButtonDesign {
  int id;
  const char* caption;
};
// Two columns, in rows.
constexpr std::array<ButtonDesign, 9> kButtons = {{
    {kIdEject, "Eject drive tray"},
    {kIdAddDiscs, "Add 5 discs"},
    {kIdLoaderPlug, "Unplug autoloader"},
    {kIdDrivePlug, "Unplug drive"},
    {kIdNoFault, "No fault"},
    {kIdSilent, "Silent autoloader"},
    {kIdRefusals, "Refusals"},
    {kIdGarbage, "Garbage replies"},
    {kIdLateReplies, "Late replies"},
}};

// Windows lets only the thread that created a window destroy it, so the panel must be destroyed on
// the thread that made it.
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// Reading the text first spares unchanged controls a repaint on each refresh. At most 255
// characters are read back, so a longer text never compares equal and is set each time.
void SetTextIfChanged(HWND window, int id, const std::string& text) {
  const HWND control = GetDlgItem(window, id);
  char current[256] = {};
  GetWindowTextA(control, current, sizeof(current));
  if (text != current) SetWindowTextA(control, text.c_str());
}

}  // namespace

// The window stores the address of this object, so it must stay in place while the window exists.
struct DevicePanel::Window {
  explicit Window(ScenarioMachine& d) : desk(d) {}

  ScenarioMachine& desk;
  UniqueWindow handle;

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE arrives before WM_CREATE, so the pointer is stored by the time CreateControls
    // needs it. The message then goes on to DefWindowProcA, whose result lets creation continue.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, when there is no pointer yet.
    if (self == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
      case WM_CREATE:
        self->CreateControls(hwnd);
        return 0;
      case WM_TIMER:
        if (wParam == kRefreshTimerId) self->Refresh(hwnd);
        return 0;
      case WM_COMMAND:
        // Refreshing right after the action shows its effect without waiting for the next tick.
        if (HIWORD(wParam) == BN_CLICKED) {
          self->Act(LOWORD(wParam));
          self->Refresh(hwnd);
        }
        return 0;
      case WM_CLOSE:
        // The panel is the hardware: it stays for the whole run.
        return 0;
      case WM_DESTROY:
        KillTimer(hwnd, kRefreshTimerId);
        return 0;
      default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
  }

  // Runs inside CreateWindowExA, before the handle member is set, which is why the window is
  // passed in.
  void CreateControls(HWND hwnd) {
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    const auto add = [&](const char* cls, const char* text, DWORD style, int id, int x, int y, int w, int h) {
      // For a child window the menu argument carries the control id, which WM_COMMAND and
      // GetDlgItem use later.
      const HWND control =
          CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
      SendMessageA(control, WM_SETFONT, font, TRUE);
    };
    const int textIds[] = {kIdAutoloaderText, kIdInputText, kIdTrayText,      kIdOutputText,
                           kIdRejectText,     kIdFaultText, kIdInvariantsText};
    int y = kMargin;
    for (int id : textIds) {
      add("STATIC", "", SS_LEFT, id, kMargin, y, kClientWidth - 2 * kMargin, kLineHeight - 2);
      y += kLineHeight;
    }
    y += kButtonGap;
    // Buttons fill the rows from left to right: index 3 lands in column 1, row 1, at x = 12 + 144
    // = 156 and y = 164 + 31 = 195.
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
      const int column = static_cast<int>(i % 2);
      const int row = static_cast<int>(i / 2);
      add("BUTTON", kButtons[i].caption, BS_PUSHBUTTON | WS_TABSTOP, kButtons[i].id,
          kMargin + column * (kButtonWidth + kButtonGap), y + row * (kButtonHeight + kButtonGap / 2),
          kButtonWidth, kButtonHeight);
    }
    Refresh(hwnd);
    SetTimer(hwnd, kRefreshTimerId, kRefreshIntervalMs, nullptr);
  }

  // The plug buttons invert the state seen at the click, not the one their caption showed, which
  // may be a tick old.
  void Act(int id) {
    using Fault = sim::SimAutoloader::Fault;
    const PanelView view = desk.View();
    switch (id) {
      case kIdEject:
        desk.EjectTray();
        break;
      case kIdAddDiscs:
        desk.AddDiscs(kDiscsPerAdd);
        break;
      case kIdLoaderPlug:
        desk.SetLoaderPlugged(!view.loaderPlugged);
        break;
      case kIdDrivePlug:
        desk.SetDrivePlugged(!view.drivePlugged);
        break;
      case kIdNoFault:
        desk.SetFault(Fault::kNone);
        break;
      case kIdSilent:
        desk.SetFault(Fault::kNoReply);
        break;
      case kIdRefusals:
        desk.SetFault(Fault::kRefusals);
        break;
      case kIdGarbage:
        desk.SetFault(Fault::kGarbage);
        break;
      case kIdLateReplies:
        desk.SetFault(Fault::kLateReplies);
        break;
      default:
        break;
    }
  }

  // One view feeds all the controls, so the texts, captions and eject button agree with each
  // other. The plug captions name what the next click will do.
  void Refresh(HWND hwnd) {
    const PanelView view = desk.View();
    const PanelTexts texts = DescribePanel(view);
    SetTextIfChanged(hwnd, kIdAutoloaderText, texts.autoloader);
    SetTextIfChanged(hwnd, kIdInputText, texts.input);
    SetTextIfChanged(hwnd, kIdTrayText, texts.tray);
    SetTextIfChanged(hwnd, kIdOutputText, texts.output);
    SetTextIfChanged(hwnd, kIdRejectText, texts.reject);
    SetTextIfChanged(hwnd, kIdFaultText, texts.fault);
    SetTextIfChanged(hwnd, kIdInvariantsText, texts.invariants);
    SetTextIfChanged(hwnd, kIdLoaderPlug, view.loaderPlugged ? "Unplug autoloader" : "Plug autoloader");
    SetTextIfChanged(hwnd, kIdDrivePlug, view.drivePlugged ? "Unplug drive" : "Plug drive");
    // A disabled button sends no click, so a tray that is out or a drive that is unplugged cannot
    // be ejected from here.
    EnableWindow(GetDlgItem(hwnd, kIdEject), view.drivePlugged && !view.trayOut);
  }
};

DevicePanel::DevicePanel(ScenarioMachine& desk) : window_(std::make_unique<Window>(desk)) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Window::Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // Windows takes a system colour in place of a brush when one is added to its index.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassExA(&windowClass);  // fails harmlessly when already registered

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  // Grows the client size to the outer size with borders and caption. The left and top may turn
  // negative, so the size is taken as a difference.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  // WM_CREATE is handled within this call, so the controls exist when it returns. The last
  // argument is the pointer that the window procedure stores.
  window_->handle.reset(CreateWindowExA(0, kClassName, kPanelCaption, style, kPanelLeft, kPanelTop,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        instance, window_.get()));
  // Shows the panel without taking the focus from the main window.
  if (window_->handle) ShowWindow(window_->handle.get(), SW_SHOWNOACTIVATE);
}

// Defined here because Window is complete in this file and just declared in the header.
DevicePanel::~DevicePanel() = default;

bool DevicePanel::created() const {
  return window_->handle != nullptr;
}

}  // namespace zentrel::simexe
