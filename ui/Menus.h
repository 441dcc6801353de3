// Menus: the menu bar of a form and popup menus. A menu item is a component
// (caption, enabled, visible, OnClick, thread-safe like the controls); an
// item with sub-items is a drop-down menu. Items are members of their form;
// the menus only list them, in display order.
#pragma once

#include <string>
#include <vector>

#include "ui/Component.h"

namespace zentrel::ui {

class MenuItem : public Component {
 public:
  using Component::Component;

  void Add(MenuItem& item) {
    item.parent_ = this;
    items_.push_back(&item);
  }
  const std::vector<MenuItem*>& Items() const { return items_; }
  // The drop-down menu holding this item; null for a top-level item.
  MenuItem* Parent() const { return parent_; }

 private:
  std::vector<MenuItem*> items_;
  MenuItem* parent_ = nullptr;
};

// The top-level menus of a form's menu bar. Attach it with Form::SetMenu.
class MainMenu : public Object {
 public:
  explicit MainMenu(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void Add(MenuItem& item) { items_.push_back(&item); }
  const std::vector<MenuItem*>& Items() const { return items_; }

 private:
  std::string name_;
  std::vector<MenuItem*> items_;
};

// A menu that opens at a point of the screen. Call on the window's thread.
class PopupMenu : public Object {
 public:
  PopupMenu(Form& owner, std::string name) : owner_(owner), name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  Form& Owner() const { return owner_; }
  void Add(MenuItem& item) { items_.push_back(&item); }
  const std::vector<MenuItem*>& Items() const { return items_; }

  // Opens the menu with its top-left corner at (x, y), screen coordinates,
  // on behalf of the owner form, whose window receives the chosen item.
  // Returns when the menu has closed; a chosen item's OnClick runs on the
  // window's thread (on Windows after the menu has closed).
  void Popup(int x, int y);

 private:
  Form& owner_;
  std::string name_;
  std::vector<MenuItem*> items_;
};

}  // namespace zentrel::ui
