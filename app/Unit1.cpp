#include "app/Unit1.h"

#include <cstdio>
#include <utility>

#include "app/ProductTexts.h"
#include "app/SingleCopy.h"
#include "app/TrayNotice.h"
#include "app/Unit2.h"
#include "discovery/DiscoveryLock.h"
#include "discovery/HotPlug.h"
#include "discovery/WorkflowHold.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "state/ControllerState.h"
#include "state/OperatorTexts.h"
#include "ui/Application.h"
#include "ui/Thread.h"
#include "workflows/InitThread.h"

namespace zentrel::app {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kExitQuestion = "Zentrel is running, do you want to exit?";
constexpr const char* kHelpFile = "Zentrel.chm";

// The character heights of the main window's fonts.
constexpr int kFormFontHeight = 11;
constexpr int kStatusFontHeight = 19;

}  // namespace

TForm1::TForm1() {
  BuildLayout();
  BuildMenus();
  OnCreate = [this](ui::Object* sender) { FormCreate(sender); };
  OnShow = [this](ui::Object* sender) { FormShow(sender); };
  OnCloseQuery = [this](ui::Object* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
  OnClose = [this](ui::Object* sender, ui::CloseAction& action) { FormClose(sender, action); };
  OnDestroy = [this](ui::Object* sender) { FormDestroy(sender); };
  taskbarCreatedMessage_ = App().RegisterWindowMessage("TaskbarCreated");
  showRunningCopyMessage_ = App().RegisterWindowMessage(kShowRunningCopyMessage);
}

ui::NotifyEvent TForm1::Handler(void (TForm1::*handler)(ui::Object*)) {
  return [this, handler](ui::Object* sender) { (this->*handler)(sender); };
}

void TForm1::BuildLayout() {
  SetCaption("Zentrel");
  SetPosition(190, 311);
  SetClientSize(331, 126);
  SetBorderStyle(ui::BorderStyle::bsSingle);
  SetBorderIcons(ui::biSystemMenu | ui::biMinimize);
  SetFont({"MS Sans Serif", kFormFontHeight, false});

  strStatus.SetBounds(16, 8, 289, 24);
  strStatus.SetAutoSize(false);
  strStatus.SetCaption("Status: None");
  strStatus.SetFont({"MS Sans Serif", kStatusFontHeight, false});

  // Holds the notification-area icon; never shown in the window.
  Image1.SetBounds(144, 96, 17, 17);
  Image1.SetPicture(ui::PictureKind::kIcon, "TRAY");
  Image1.SetVisible(false);

  struct ButtonDesign {
    ui::Button& button;
    int left;
    int top;
    const char* caption;
    void (TForm1::*handler)(ui::Object*);
  };
  const ButtonDesign buttons[] = {
      {Start, 16, 48, "START", &TForm1::StartClick},
      {StartLoad, 16, 88, "START and LOAD", &TForm1::StartLoadClick},
      {Load, 192, 48, "LOAD", &TForm1::LoadClick},
      {UnLoad, 192, 88, "UNLOAD", &TForm1::UnLoadClick},
  };
  int tabOrder = 0;
  for (const ButtonDesign& design : buttons) {
    design.button.SetBounds(design.left, design.top, 121, 25);
    design.button.SetCaption(design.caption);
    design.button.SetTabOrder(tabOrder++);
    design.button.OnClick = Handler(design.handler);
  }
}

void TForm1::BuildMenus() {
  struct ItemDesign {
    ui::MenuItem& item;
    const char* caption;
    void (TForm1::*handler)(ui::Object*);
  };
  const auto add = [this](auto& menu, std::initializer_list<ItemDesign> items) {
    for (const ItemDesign& design : items) {
      design.item.SetCaption(design.caption);
      if (design.handler != nullptr) design.item.OnClick = Handler(design.handler);
      menu.Add(design.item);
    }
  };
  add(MainMenu1, {{Autozentrel1, "File", nullptr}, {Tool1, "Tool", nullptr}, {Help1, "Help", nullptr}});
  add(Autozentrel1, {{StartItem, "Start", &TForm1::StartItemClick},
                     {StartLoadItem, "Start and Load", &TForm1::StartLoadItemClick},
                     {StopItem, "Stop", &TForm1::StopItemClick},
                     {StopUnLoadItem, "Stop and Unload", &TForm1::StopUnLoadItemClick},
                     {QuitAutozentrel1, "Exit", &TForm1::QuitAutozentrel1Click}});
  add(Tool1, {{ReflashItem, "Reflash", &TForm1::ReflashItemClick},
              {LoadItem, "Load", &TForm1::LoadItemClick},
              {UnLoadItem, "Unload", &TForm1::UnLoadItemClick},
              {RejectItem, "Reject", &TForm1::RejectItemClick}});
  add(Help1,
      {{AutozentrelHelp1, "Help", &TForm1::AutozentrelHelp1Click}, {About1, "About", &TForm1::About1Click}});
  SetMenu(&MainMenu1);
  add(PopupMenu1, {{Show1, "Show", &TForm1::Show1Click}, {Exit1, "Exit", &TForm1::Exit1Click}});
}

// --- Start-up and shutdown ---------------------------------------------------

void TForm1::FormCreate(ui::Object*) {
  ControllerState& state = controllerState();
  // Hot-plug handling tells a removed device by NUL: both markers must read
  // '0' before discovery runs.
  state.loaderPresent = '0';
  state.drivePresent = '0';
  state.loadVariant = false;
  state.refreshMode = false;
  state.rejectMode = false;
  LogSaveNotice::Forward(Handle());
  if (!IsLogOpen()) {
    OpenLog();
    WriteLog("%s", StartLine().c_str());
  }
  ui::StartThread<workflows::TInitThread>(view_);
}

// The operator sees the status line: a call not yet made by a balloon is
// not made any more.
void TForm1::FormShow(ui::Object*) {
  operatorCall_.Drop();
}

void TForm1::FormCloseQuery(ui::Object*, bool& canClose) {
  ControllerState& state = controllerState();
  if (!state.autoRunBusy || state.hidingToTray) {
    state.hidingToTray = false;
    return;
  }
  const int answer = platform::desktop().MessageBox(Handle(), kExitQuestion, "Information",
                                                    platform::kMbOkCancel | platform::kMbIconInformation);
  if (answer == platform::kIdOk) {
    // The quit begins: before anything else, no worker writes a frame or
    // moves a tray any more.
    link::BarChannel();
    state.autoRunRequested = false;
    state.quitRequested = true;
  } else {
    state.quitRequested = false;
    canClose = false;
  }
}

void TForm1::FormClose(ui::Object*, ui::CloseAction& action) {
  if (!controllerState().quitRequested) {
    action = ui::CloseAction::caNone;
    Hide();
    return;
  }
  // Nothing is left for a worker to ask: its box up (the start-up question)
  // closes, and none appears from now on.
  platform::desktop().EndWorkerBoxes();
  // The channel first: an exchange in flight (a workflow's, or a selection
  // moving trays on the initialisation worker while it holds the discovery
  // lock) ends at once, and nothing opens the channel or moves a tray again.
  // Discovery then ends without waiting for the lock: a selection still
  // holding it (a tray in travel) releases the topology when it leaves.
  link::CloseChannelForGood();
  discovery::EndDiscovery();
  WriteLog("Quit Zentrel");
  WriteLog("%s", texts::kQuitRule);
  CloseLog();
}

void TForm1::FormDestroy(ui::Object*) {
  // Also when no add was confirmed: the shell may have added the icon all
  // the same, and it must not stay behind.
  if (controllerState().trayIconAdded || trayIconTried_) SetTrayIcon(platform::kNimDelete);
}

// --- Control sets ------------------------------------------------------------

void TForm1::DisableControls() {
  SetDeviceCommands(false);
}

void TForm1::EnableControls() {
  SetDeviceCommands(true);
}

void TForm1::SetDeviceCommands(bool enabled) {
  // One set is applied whole before another starts, whichever threads call.
  std::lock_guard lock(controlSetMutex_);
  ui::Component* const commands[] = {&Start,         &StartLoad,   &Load,     &UnLoad,     &StartItem,
                                     &StartLoadItem, &ReflashItem, &LoadItem, &UnLoadItem, &RejectItem};
  for (ui::Component* command : commands) command->SetEnabled(enabled);
  // "Stop" and "Stop and Unload" are enabled only by the feeding loop.
  if (!enabled) {
    StopItem.SetEnabled(false);
    StopUnLoadItem.SetEnabled(false);
  }
}

// --- Tray icon and window messages -------------------------------------------

bool TForm1::SetTrayIcon(std::uint32_t operation) {
  platform::NotifyIconData data = TrayIconRecord(Handle(), kTrayIconId);
  data.uFlags = platform::kNifMessage | platform::kNifIcon | platform::kNifTip;
  data.uCallbackMessage = kWmTrayNotify;
  data.hIcon = static_cast<std::uint32_t>(Image1.PictureHandle());
  std::snprintf(data.szTip, sizeof(data.szTip), "%s", LogSaveNotice::TrayTip().c_str());
  return platform::desktop().ShellNotifyIcon(operation, data);
}

bool TForm1::AddTrayIcon() {
  trayIconTried_ = true;
  // After a time-out the shell reports a failure although it may have added
  // the icon (and then refuses a second add): a modify succeeds only on an
  // icon that exists.
  return SetTrayIcon(platform::kNimAdd) || SetTrayIcon(platform::kNimModify);
}

// While the feeding loop runs the exit question decides (FormCloseQuery);
// otherwise the quit begins here, and its first action bars the channel.
void TForm1::CloseToQuit() {
  link::BarChannelIf([] { return !controllerState().autoRunBusy; });
  controllerState().quitRequested = true;
  Close();
}

void TForm1::HideToTray(ui::Message& message) {
  ControllerState& state = controllerState();
  if (!state.trayIconAdded) state.trayIconAdded = AddTrayIcon();
  if (!state.trayIconAdded) {
    // The shell refused the icon (at log-on it may not be ready yet): hiding
    // the window would leave no way back to it, so it is minimised as usual
    // and the next minimise tries the icon again.
    Form::WndProc(message);
    return;
  }
  state.quitRequested = false;
  state.hidingToTray = true;
  Close();
}

void TForm1::WndProc(ui::Message& message) {
  if (message.msg == ui::kWmSysCommand) {
    switch (message.wParam & ui::kSysCommandMask) {
      case ui::kScMinimize:
        HideToTray(message);
        return;
      case ui::kScClose:
        CloseToQuit();
        return;
      default:
        break;
    }
  }
  Form::WndProc(message);
}

void TForm1::Dispatch(ui::Message& message) {
  if (message.msg == platform::kWmDeviceChange) {
    WMDeviceChange(message);
  } else if (message.msg == kWmTrayNotify) {
    WMTrayNotify(message);
  } else if (message.msg == kWmLogSaveState) {
    ShowLogSaveState();
  } else if (message.msg == kWmOperatorCall) {
    operatorCall_.Make(Handle(), kTrayIconId, !Visible() && controllerState().trayIconAdded);
  } else if (message.msg == discovery::kWmRunPutOffSearch) {
    discovery::RunPutOffSearch(view_);
  } else if (message.msg == discovery::kWmRunDeferredDeviceChanges) {
    discovery::RunDeferredDeviceChanges(view_);
  } else {
    if (message.msg == taskbarCreatedMessage_) TaskbarCreated();
    if (message.msg == showRunningCopyMessage_) Show();
    Form::Dispatch(message);
  }
}

void TForm1::TaskbarCreated() {
  // The shell (re)started: an icon it dropped is put back, and a log-save
  // notice or a call of the operator it could not show before (it was not
  // there yet, or had gone) is shown now. If the icon cannot be put back, a
  // hidden window is shown so that it stays reachable.
  ControllerState& state = controllerState();
  if (!state.trayIconAdded) {
    ShowLogSaveState();
    return;
  }
  if (AddTrayIcon()) {
    logSaveNotice_.Show(Handle(), kTrayIconId);
    operatorCall_.Make(Handle(), kTrayIconId, !Visible());
    return;
  }
  state.trayIconAdded = false;
  if (!Visible()) Show();
}

// The tray icon tells the operator that the log cannot be saved. While the
// window is shown the icon may not be there yet: it is added then, as a
// minimise would add it, so that its tip and balloon can tell.
void TForm1::ShowLogSaveState() {
  ControllerState& state = controllerState();
  if (!state.trayIconAdded && !CurrentLogSaveState().saving) state.trayIconAdded = AddTrayIcon();
  if (state.trayIconAdded) logSaveNotice_.Show(Handle(), kTrayIconId);
}

void TForm1::CallOperator(std::string text) {
  operatorCall_.Post(Handle(), std::move(text));
}

void TForm1::WMTrayNotify(ui::Message& message) {
  switch (static_cast<std::uint32_t>(message.lParam)) {
    case ui::kWmLButtonUp:
      Show();
      break;
    case ui::kWmRButtonUp: {
      platform::CursorPoint cursor;
      if (platform::desktop().GetCursorPos(cursor)) {
        // The popup belongs to the main window, which receives its command.
        // The window must be in the foreground, or the menu does not close
        // when the user clicks elsewhere.
        platform::desktop().SetForegroundWindow(Handle());
        PopupMenu1.Popup(cursor.x, cursor.y);
      } else {
        Show();
      }
      break;
    }
    default:
      break;
  }
  Form::Dispatch(message);
}

void TForm1::Show1Click(ui::Object*) {
  Show();
}

void TForm1::Exit1Click(ui::Object*) {
  CloseToQuit();
}

void TForm1::QuitAutozentrel1Click(ui::Object* sender) {
  Exit1Click(sender);
}

// --- About box and help -------------------------------------------------------

void TForm1::About1Click(ui::Object*) {
  Form2 = App().CreateForm<TForm2>();
  Form2->ShowModal();
  App().FreeForm(Form2);
  Form2 = nullptr;
}

void TForm1::AutozentrelHelp1Click(ui::Object*) {
  platform::desktop().ShellExecute(Handle(), "open", kHelpFile);
}

}  // namespace zentrel::app
