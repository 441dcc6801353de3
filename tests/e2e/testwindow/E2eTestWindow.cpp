// A small stand-in for the main window, used to prove the automation
// program and the end-to-end driver on their own: the same caption, layout,
// menus, About box, tray behaviour and start-up question as the product's
// window, built directly on Windows without the product's code.
//
//   zentrel-e2e-window.exe [ask]
//
// With "ask" a worker thread asks "No device found" (Warning, Retry/Cancel)
// until Cancel, which ends the program. START shows "Status: No devices found".
// The notification icon's callback shows the window (left button) or opens
// the popup "Show"/"Exit" (right button).
#include <string>
#include <thread>

#include "platform/win32/Windows.h"

namespace {

// Windows leaves the numbers from WM_APP up to the program, so this cannot be mistaken for a
// system message.
constexpr UINT kTrayMessage = WM_APP + 100;
constexpr UINT kTrayIconId = 1006;
// Buttons, menu items and tray popup items all arrive as WM_COMMAND and are told apart by number
// alone in MainProc, so no two may share one.
constexpr int kIdStart = 100, kIdStartLoad = 101, kIdLoad = 102, kIdUnLoad = 103;
constexpr int kMenuStart = 200, kMenuStartLoad = 201, kMenuStop = 202, kMenuStopUnLoad = 203, kMenuExit = 204,
              kMenuReflash = 205, kMenuLoad = 206, kMenuUnLoad = 207, kMenuReject = 208, kMenuHelp = 209,
              kMenuAbout = 210, kPopupShow = 211, kPopupExit = 212;
const char kMainClass[] = "ZentrelE2eMain";
const char kAboutClass[] = "ZentrelE2eAbout";

// main sets the window and the label before it starts the worker thread, which reads both.
HWND mainWindow = nullptr;
HMENU trayPopup = nullptr;
HWND statusLabel = nullptr;
// Turns true at the first minimise and stays so, even when the window is shown again; WM_DESTROY
// uses it to decide whether there is an icon to remove.
bool trayIconAdded = false;

HMENU BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, kMenuStart, "Start");
  AppendMenuA(file, MF_STRING, kMenuStartLoad, "Start and Load");
  AppendMenuA(file, MF_STRING | MF_GRAYED, kMenuStop, "Stop");
  AppendMenuA(file, MF_STRING | MF_GRAYED, kMenuStopUnLoad, "Stop and Unload");
  AppendMenuA(file, MF_STRING, kMenuExit, "Exit");
  HMENU tool = CreatePopupMenu();
  AppendMenuA(tool, MF_STRING, kMenuReflash, "Reflash");
  AppendMenuA(tool, MF_STRING, kMenuLoad, "Load");
  AppendMenuA(tool, MF_STRING, kMenuUnLoad, "Unload");
  AppendMenuA(tool, MF_STRING, kMenuReject, "Reject");
  HMENU help = CreatePopupMenu();
  AppendMenuA(help, MF_STRING, kMenuHelp, "Help");
  AppendMenuA(help, MF_STRING, kMenuAbout, "About");
  // Once appended with MF_POPUP, a submenu belongs to the bar, and the bar to the window it is
  // given to, so destroying the window frees them all.
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tool), "Tool");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), "Help");
  return bar;
}

HMENU BuildTrayPopup() {
  HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, kPopupShow, "Show");
  AppendMenuA(popup, MF_STRING, kPopupExit, "Exit");
  return popup;
}

void ShowMain(HWND window) {
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
}

void AddChild(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h,
              int id) {
  // For a child window the menu argument carries its id instead, which comes back in the low word
  // of WM_COMMAND's wParam.
  CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

// A modal About box: the owner is disabled until the box is closed.
void ShowAbout(HWND owner) {
  RECT frame = {0, 0, 234, 203};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // The rectangle starts as the wanted client area, 234 by 203, and grows by the borders and
  // caption. Its left and top turn negative, so the outer size is right minus left and bottom
  // minus top.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  HWND box = CreateWindowExA(WS_EX_DLGMODALFRAME, kAboutClass, "About Zentrel", style, 338, 203,
                             frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  AddChild(box, "STATIC", "Zentrel", SS_CENTER, 73, 104, 79, 16, 1);
  AddChild(box, "STATIC", "Version: 2.1.0", SS_CENTER, 70, 128, 94, 16, 2);
  EnableWindow(owner, FALSE);
  ShowWindow(box, SW_SHOW);
  MSG msg;
  // A nested message loop keeps the program responsive while this call waits. The window is tested
  // first, so once a dispatched message has destroyed the box, the loop ends without waiting for
  // another message.
  while (IsWindow(box) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EnableWindow(owner, TRUE);
  // The box vanished while its owner was still disabled, so Windows may have activated some other
  // window; this brings the owner back.
  SetForegroundWindow(owner);
}

void AddTrayIcon(HWND window) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  // Window and id together name the icon, and WM_DESTROY must pass the same pair to remove it.
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  lstrcpynA(data.szTip, "Zentrel", sizeof(data.szTip));
  Shell_NotifyIconA(NIM_ADD, &data);
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdStart:
        case kMenuStart:
          SetWindowTextA(statusLabel, "Status: No devices found");
          return 0;
        case kMenuAbout:
          ShowAbout(window);
          return 0;
        case kPopupShow:
          ShowMain(window);
          return 0;
        case kMenuExit:
        case kPopupExit:
          DestroyWindow(window);
          return 0;
      }
      // Commands without a case, such as LOAD or Reflash, go on to DefWindowProcA and change
      // nothing here.
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off before
      // comparing: 0xF063 becomes 0xF060, which is SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        // A second minimise finds the icon in place and only hides the window.
        if (!trayIconAdded) AddTrayIcon(window);
        trayIconAdded = true;
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case kTrayMessage:
      // The icon is added without choosing a newer notification version, so lParam is the mouse
      // message itself.
      if (lParam == WM_LBUTTONUP) ShowMain(window);
      if (lParam == WM_RBUTTONUP) {
        POINT at = {};
        GetCursorPos(&at);
        // The window must be in the foreground or the popup does not close.
        SetForegroundWindow(window);
        // The choice comes back to this window as an ordinary WM_COMMAND with kPopupShow or
        // kPopupExit, handled above.
        TrackPopupMenu(trayPopup, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
      }
      return 0;
    case WM_DESTROY:
      if (trayIconAdded) {
        NOTIFYICONDATAA data = {};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = kTrayIconId;
        // Without this the icon of the ended program would linger in the tray until the mouse
        // passes over it.
        Shell_NotifyIconA(NIM_DELETE, &data);
      }
      // Makes GetMessageA return 0, which ends the loop in main.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The start-up question of a machine without the autoloader.
void AskForDevice() {
  // Runs on the worker thread. The label belongs to the main thread, so this waits until that
  // thread's message loop handles the change.
  SetWindowTextA(statusLabel, "Status: No device found");
  // Retry asks again; any other result, Cancel or a box that could not be shown, leaves the loop.
  while (MessageBoxExA(mainWindow, "No device found", "Warning", MB_RETRYCANCEL | MB_ICONWARNING, 0) ==
         IDRETRY) {
  }
  // A thread cannot destroy another thread's window. WM_CLOSE has no case in MainProc, so
  // DefWindowProcA destroys the window on the main thread, and WM_DESTROY then ends the program.
  SendMessageA(mainWindow, WM_CLOSE, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool ask = argc > 1 && std::string(argv[1]) == "ask";
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA mainClass = {};
  mainClass.lpfnWndProc = MainProc;
  mainClass.hInstance = instance;
  mainClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // A system colour used in place of a brush is passed as its index plus one, so that index 0 is
  // not taken for no brush.
  mainClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  mainClass.lpszClassName = kMainClass;
  RegisterClassA(&mainClass);
  // The copy shares instance, cursor and background. The default procedure is enough for the box,
  // since it destroys a window on WM_CLOSE.
  WNDCLASSA aboutClass = mainClass;
  aboutClass.lpfnWndProc = DefWindowProcA;
  aboutClass.lpszClassName = kAboutClass;
  RegisterClassA(&aboutClass);
  trayPopup = BuildTrayPopup();

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame = {0, 0, 331, 126};
  // TRUE leaves room for the menu bar, so the client area stays 331 by 126 and the children below
  // fit it.
  AdjustWindowRect(&frame, style, TRUE);
  mainWindow = CreateWindowExA(0, kMainClass, "Zentrel", style, 190, 311, frame.right - frame.left,
                               frame.bottom - frame.top, nullptr, BuildMenu(), instance, nullptr);
  // Created directly because AddChild returns no handle, and the status text is changed through
  // this one.
  statusLabel = CreateWindowExA(0, "STATIC", "Status: None", WS_CHILD | WS_VISIBLE, 16, 8, 289, 24,
                                mainWindow, nullptr, instance, nullptr);
  AddChild(mainWindow, "BUTTON", "START", BS_PUSHBUTTON, 16, 48, 121, 25, kIdStart);
  AddChild(mainWindow, "BUTTON", "START and LOAD", BS_PUSHBUTTON, 16, 88, 121, 25, kIdStartLoad);
  AddChild(mainWindow, "BUTTON", "LOAD", BS_PUSHBUTTON, 192, 48, 121, 25, kIdLoad);
  AddChild(mainWindow, "BUTTON", "UNLOAD", BS_PUSHBUTTON, 192, 88, 121, 25, kIdUnLoad);
  ShowWindow(mainWindow, SW_SHOW);

  // Started only now, when the window and label exist. It is detached because it may sit in its
  // message box for as long as nobody answers, and main must not wait for it.
  if (ask) std::thread(AskForDevice).detach();  // not the seam: a Win32 stand-in program
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
