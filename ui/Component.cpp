/*
 * Keeps each component's caption, enabled and visible state in a record behind one shared mutex.
 * Getters copy out under it; setters change the record and, still holding it, pass the new state
 * to the owner form, which forwards it to the backend.
 */
#include "ui/Component.h"

#include "platform/Sync.h"
#include "ui/Form.h"
#include "ui/RecordLock.h"

namespace zentrel::ui {

namespace detail {
platform::Mutex& RecordMutex() {
  // Never destroyed: a worker still running at exit may take it.
  static auto* mutex = new platform::Mutex("component records");
  return *mutex;
}
}  // namespace detail

Component::Component(Form& owner, std::string name)
    : owner_(owner), name_(std::move(name)), index_(owner.Register(*this)) {}

std::string Component::Caption() const {
  std::lock_guard lock(detail::RecordMutex());
  return state_.caption;
}

bool Component::Enabled() const {
  std::lock_guard lock(detail::RecordMutex());
  return state_.enabled;
}

bool Component::Visible() const {
  std::lock_guard lock(detail::RecordMutex());
  return state_.visible;
}

// One lock for the whole copy keeps the caption and both flags from the same moment.
ComponentState Component::State() const {
  std::lock_guard lock(detail::RecordMutex());
  return state_;
}

// Holding the lock through the owner call makes changes from two threads reach the backend in the
// order the record took them.
void Component::SetCaption(const std::string& caption) {
  std::lock_guard lock(detail::RecordMutex());
  state_.caption = caption;
  owner_.ComponentChanged(*this, state_);
}

void Component::SetEnabled(bool enabled) {
  std::lock_guard lock(detail::RecordMutex());
  state_.enabled = enabled;
  owner_.ComponentChanged(*this, state_);
}

void Component::SetVisible(bool visible) {
  std::lock_guard lock(detail::RecordMutex());
  state_.visible = visible;
  owner_.ComponentChanged(*this, state_);
}

void Component::Click() {
  // Calling an empty OnClick would throw std::bad_function_call.
  if (OnClick) OnClick(this);
}

}  // namespace zentrel::ui
