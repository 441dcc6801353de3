// The main window: the status line, the four command buttons, the menu bar,
// the tray popup, the control sets the workflows lock the commands with, the
// start-up and shutdown handlers, the tray icon and the window messages.
//
// Worker threads reach the window through its view (app/MainWindowView.h)
// and may set captions and enabled states, and call DisableControls /
// EnableControls, from their own thread: the components are thread-safe
// records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/LogSaveNotice.h"
#include "app/MainWindowView.h"
#include "app/OperatorCall.h"
#include "platform/Sync.h"
#include "platform/Types.h"
#include "ui/Component.h"
#include "ui/Form.h"
#include "ui/Menus.h"
#include "ui/Message.h"
#include "workflows/WorkflowClaim.h"

namespace zentrel::app {

struct PairButton;
struct SingleOperation;

// The notification-area icon's callback message and identity.
inline constexpr std::uint32_t kWmTrayNotify = platform::kWmApp + 100;
inline constexpr std::uint32_t kTrayIconId = 1006;

class TForm1 : public ui::Form {
 public:
  TForm1();

  // Components.
  ui::Label strStatus{*this, "strStatus"};
  ui::Image Image1{*this, "Image1"};
  ui::Button Start{*this, "Start"};
  ui::Button StartLoad{*this, "StartLoad"};
  ui::Button Load{*this, "Load"};
  ui::Button UnLoad{*this, "UnLoad"};

  ui::MainMenu MainMenu1{"MainMenu1"};
  ui::MenuItem Autozentrel1{*this, "Autozentrel1"};  // File
  ui::MenuItem StartItem{*this, "StartItem"};
  ui::MenuItem StartLoadItem{*this, "StartLoadItem"};
  ui::MenuItem StopItem{*this, "StopItem"};
  ui::MenuItem StopUnLoadItem{*this, "StopUnLoadItem"};
  ui::MenuItem QuitAutozentrel1{*this, "QuitAutozentrel1"};
  ui::MenuItem Tool1{*this, "Tool1"};
  ui::MenuItem ReflashItem{*this, "ReflashItem"};
  ui::MenuItem LoadItem{*this, "LoadItem"};
  ui::MenuItem UnLoadItem{*this, "UnLoadItem"};
  ui::MenuItem RejectItem{*this, "RejectItem"};
  ui::MenuItem Help1{*this, "Help1"};
  ui::MenuItem AutozentrelHelp1{*this, "AutozentrelHelp1"};
  ui::MenuItem About1{*this, "About1"};

  ui::PopupMenu PopupMenu1{*this, "PopupMenu1"};
  ui::MenuItem Show1{*this, "Show1"};
  ui::MenuItem Exit1{*this, "Exit1"};

  // Start-up and shutdown.
  void FormCreate(ui::Object* sender);
  void FormShow(ui::Object* sender);
  void FormCloseQuery(ui::Object* sender, bool& canClose);
  void FormClose(ui::Object* sender, ui::CloseAction& action);
  void FormDestroy(ui::Object* sender);

  // Control sets: lock the device commands while a workflow runs, and give
  // the idle set back. Callable from any thread.
  void DisableControls();
  void EnableControls();

  // Tray icon: NIM_ADD, NIM_MODIFY or NIM_DELETE; true when the shell
  // accepted it.
  bool SetTrayIcon(std::uint32_t operation);
  // Calls the operator, while the window is hidden in the notification
  // area, with `text` (app/OperatorCall.h). Callable from any thread.
  void CallOperator(std::string text);

  // Tray popup and menu handlers.
  void Show1Click(ui::Object* sender);
  void Exit1Click(ui::Object* sender);
  void QuitAutozentrel1Click(ui::Object* sender);
  void About1Click(ui::Object* sender);
  void AutozentrelHelp1Click(ui::Object* sender);

  // Command handlers (main thread).
  void StartClick(ui::Object* sender);
  void StartLoadClick(ui::Object* sender);
  void LoadClick(ui::Object* sender);
  void UnLoadClick(ui::Object* sender);
  void ReflashItemClick(ui::Object* sender);
  void RejectItemClick(ui::Object* sender);
  void StartItemClick(ui::Object* sender);
  void StopItemClick(ui::Object* sender);
  void StartLoadItemClick(ui::Object* sender);
  void StopUnLoadItemClick(ui::Object* sender);
  void LoadItemClick(ui::Object* sender);
  void UnLoadItemClick(ui::Object* sender);

  // Message handlers of the message map.
  void WMTrayNotify(ui::Message& message);
  void WMDeviceChange(ui::Message& message);

 protected:
  void WndProc(ui::Message& message) override;
  void Dispatch(ui::Message& message) override;

  // What the workers see of this window, and the one claim on the
  // autoloader that lets one workflow at a time drive it.
  MainWindowView view_{*this};
  workflows::ClaimSlot autoloaderClaim_;

 private:
  void BuildLayout();
  void BuildMenus();
  ui::NotifyEvent Handler(void (TForm1::*handler)(ui::Object*));
  void SetDeviceCommands(bool enabled);
  void HideToTray(ui::Message& message);
  // The operator asks to quit (the close box, Exit): see Unit1.cpp.
  void CloseToQuit();
  // Adds the icon; true when it is known to exist afterwards.
  bool AddTrayIcon();
  void TaskbarCreated();
  void ShowLogSaveState();
  // Command handler helpers: the START / START and LOAD switch (a press of
  // `button`, decided while no feeding loop ends), and the refusal shown
  // while the devices are not open (true when refused).
  void ToggleFeedingLoop(bool withLoad);
  void PressStartPair(const PairButton& button);
  bool RefuseWithoutDevices();
  void StartSingleOperation(const SingleOperation& operation);

  platform::Mutex controlSetMutex_{"control set"};
  LogSaveNotice logSaveNotice_;
  OperatorCall operatorCall_;

  // An add was tried, so the icon may exist even where the shell reported
  // a failure: it is deleted at the end. Main thread only.
  bool trayIconTried_ = false;

  // The shell's "TaskbarCreated" broadcast: the shell restarted and dropped
  // every icon.
  std::uint32_t taskbarCreatedMessage_ = 0;
  // A second copy of the program was started: this window comes forward.
  std::uint32_t showRunningCopyMessage_ = 0;
};

extern TForm1* Form1;

}  // namespace zentrel::app
