// A top-level window with its components, in the manner of the classic
// desktop frameworks: a derived form declares its components as members,
// lays them out in its constructor and overrides the window procedure or the
// message map where it needs to.
//
// Message path: the backend hands every message of the form's window to
// Perform, which calls WndProc (override to see messages first; the default
// passes them to Dispatch), then Dispatch (the message map; the default
// handles the framework's own messages and WM_CLOSE, and passes the rest to
// DefaultHandler, the platform's default processing).
//
// Close sequence (Close, or WM_CLOSE): the close-query event decides whether
// the form may close; then the close event chooses the close action. For the
// main form caHide ends the application's message loop; another form is
// hidden, and a modal form ends its modal loop; caNone keeps the form as it
// is.
//
// Forms are created with Application::CreateForm and freed with
// Application::FreeForm (or by the application at its end), so that the
// create and destroy events run while the whole derived object exists.
// Everything here except the component setters is called on the window's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "ui/Component.h"
#include "ui/Message.h"

namespace zentrel::ui {

class Application;
class MainMenu;

enum class CloseAction { caNone, caHide };

enum class BorderStyle {
  bsSingle,  // not resizable, normal caption
  bsDialog,  // not resizable, dialog frame
};

// Border icons, combined as bits.
enum BorderIcon : unsigned {
  biSystemMenu = 1u << 0,
  biMinimize = 1u << 1,
  biMaximize = 1u << 2,
};

using CloseQueryEvent = std::function<void(Object* sender, bool& canClose)>;
using CloseEvent = std::function<void(Object* sender, CloseAction& action)>;

// Whatever the backend keeps for a form's native window.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
};

class Form : public Object {
 public:
  Form();
  ~Form() override;

  // --- Design-time properties (set in the derived constructor) ------------
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  int Left() const { return left_; }
  int Top() const { return top_; }
  void SetPosition(int left, int top) {  // outer top-left corner, screen coordinates
    left_ = left;
    top_ = top;
  }
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  void SetClientSize(int width, int height) {
    clientWidth_ = width;
    clientHeight_ = height;
  }
  BorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(BorderStyle style) { borderStyle_ = style; }
  unsigned BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(unsigned icons) { borderIcons_ = icons; }
  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font) { font_ = font; }
  MainMenu* Menu() const { return menu_; }
  void SetMenu(MainMenu* menu) { menu_ = menu; }

  // Events, assigned in the derived constructor.
  NotifyEvent OnCreate;          // once, after the window has been created
  NotifyEvent OnShow;            // each time the form becomes visible
  CloseQueryEvent OnCloseQuery;  // canClose preset to true
  CloseEvent OnClose;            // action preset to caHide
  NotifyEvent OnDestroy;         // once, before the window is destroyed

  // --- Run time -----------------------------------------------------------
  // The native window; 0 before it is created and after it is destroyed.
  // Readable from any thread.
  platform::WindowHandle Handle() const { return handle_.load(std::memory_order_acquire); }
  bool Visible() const { return visible_.load(std::memory_order_acquire); }
  void Show();  // make visible and bring to the front
  void Hide();
  void BringToFront();
  // Starts the close sequence (see above).
  void Close();
  // Shows the form modally: the other forms of the application take no input
  // until it closes. Returns the modal result (kMrCancel after a close).
  int ShowModal();
  static constexpr int kMrNone = 0;
  static constexpr int kMrCancel = 2;

  // Runs a message through the window procedure; returns its result.
  std::intptr_t Perform(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  void Perform(Message& message);

  // Components in order of construction.
  const std::vector<Component*>& Components() const { return components_; }
  Application& App() const { return app_; }

 protected:
  // The window procedure; the default passes the message to Dispatch.
  virtual void WndProc(Message& message);
  // The message map; the default handles WM_CLOSE and the framework's own
  // messages and passes every other message to DefaultHandler.
  virtual void Dispatch(Message& message);
  // The platform's default processing of a message.
  void DefaultHandler(Message& message);

 private:
  friend class Application;
  friend class Component;

  std::size_t Register(Component& component);
  void ComponentChanged(const Component& component, const ComponentState& state);
  void CreateWindowNow();
  void DestroyWindowNow();

  Application& app_;
  std::vector<Component*> components_;
  std::string caption_;
  int left_ = 0;
  int top_ = 0;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  BorderStyle borderStyle_ = BorderStyle::bsSingle;
  unsigned borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  Font font_;
  MainMenu* menu_ = nullptr;

  std::atomic<platform::WindowHandle> handle_{0};
  std::atomic<bool> visible_{false};
  bool modal_ = false;
  int modalResult_ = kMrNone;
  std::unique_ptr<NativeWindow> native_;
  bool windowDestroyed_ = false;  // guarded by the record lock
};

}  // namespace zentrel::ui
