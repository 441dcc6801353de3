// The components of a form: controls (label, button, image) and menu items.
// Each is a record the program reads and writes; the window framework shows
// it. Caption, enabled and visible state may be set from any thread: the
// setter updates the record under the framework's lock and asks the backend
// to bring the change to the window on the window's thread, so changes reach
// the window in the order they were made. The getters read the record.
// Layout properties (bounds, font, tab order) are set once, on the main
// thread, before the form's window is created.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zentrel::ui {

class Form;

// The root of everything that can be the sender of an event.
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
};

using NotifyEvent = std::function<void(Object* sender)>;

struct Font {
  std::string name = "MS Sans Serif";
  int height = 11;  // character height in pixels
  bool bold = false;
};

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A snapshot of a component's shared record.
struct ComponentState {
  std::string caption;
  bool enabled = true;
  bool visible = true;
};

class Component : public Object {
 public:
  // Registers the component with `owner`; components are members of their
  // form and live exactly as long as it.
  Component(Form& owner, std::string name);

  const std::string& Name() const { return name_; }
  Form& Owner() const { return owner_; }
  // The component's number within its form (order of construction).
  std::size_t Index() const { return index_; }

  // Thread-safe record access.
  std::string Caption() const;
  bool Enabled() const;
  bool Visible() const;
  ComponentState State() const;
  void SetCaption(const std::string& caption);
  void SetEnabled(bool enabled);
  void SetVisible(bool visible);

  // Set during layout; called on the window's thread when the component is
  // clicked (a button pressed, a menu item chosen).
  NotifyEvent OnClick;
  // Runs OnClick with this component as sender, whatever the enabled state
  // (as the framework's own Click does); the user cannot click a disabled
  // component because the window does not offer it.
  void Click();

 private:
  Form& owner_;
  std::string name_;
  std::size_t index_;
  ComponentState state_;  // guarded by the framework's record lock
};

// A control placed in the form's client area.
class Control : public Component {
 public:
  using Component::Component;

  const Bounds& GetBounds() const { return bounds_; }
  void SetBounds(int left, int top, int width, int height) { bounds_ = {left, top, width, height}; }
  // A control without a font of its own uses its form's font.
  const Font* OwnFont() const { return hasFont_ ? &font_ : nullptr; }
  void SetFont(const Font& font) {
    font_ = font;
    hasFont_ = true;
  }
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }

 private:
  Bounds bounds_;
  Font font_;
  bool hasFont_ = false;
  int tabOrder_ = -1;  // -1: not a tab stop
};

// A static text on one line. An auto-sized label (the default) grows to
// the width of its caption in its font, never narrower than designed, so a
// font wider than the designer's does not cut the text; a label that is not
// auto-sized keeps its designed bounds and clips.
class Label : public Control {
 public:
  using Control::Control;

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize) { autoSize_ = autoSize; }

 private:
  bool autoSize_ = true;
};

// A push button; a tab stop.
class Button : public Control {
 public:
  using Control::Control;
};

// A picture from the program's resources.
enum class PictureKind { kBitmap, kIcon };

class Image : public Control {
 public:
  using Control::Control;

  // Names the picture: a resource of the executable with this name.
  void SetPicture(PictureKind kind, std::string resource) {
    pictureKind_ = kind;
    pictureResource_ = std::move(resource);
  }
  PictureKind GetPictureKind() const { return pictureKind_; }
  const std::string& PictureResource() const { return pictureResource_; }
  // The loaded picture (an icon or bitmap handle), 0 when there is none.
  // Set by the backend when it creates the form's window.
  std::uintptr_t PictureHandle() const { return pictureHandle_.load(std::memory_order_acquire); }
  void SetPictureHandle(std::uintptr_t handle) { pictureHandle_.store(handle, std::memory_order_release); }

 private:
  PictureKind pictureKind_ = PictureKind::kBitmap;
  std::string pictureResource_;
  std::atomic<std::uintptr_t> pictureHandle_{0};
};

}  // namespace zentrel::ui
