// RAII owners for the handles and keys of the machine services.
#pragma once

#include <string>
#include <utility>

#include "platform/Machine.h"

namespace zentrel::platform {

// Owns a handle from CreateFile, CreateEvent or OpenDeviceInterfaceSet and
// closes it through the installed machine.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return handle_ != kInvalidHandle; }
  Handle release() { return std::exchange(handle_, kInvalidHandle); }
  void reset(Handle handle = kInvalidHandle) {
    if (handle_ != kInvalidHandle) machine().CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = kInvalidHandle;
};

// Owns an open registry key.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  UniqueRegKey(UniqueRegKey&& other) noexcept : key_(std::exchange(other.key_, 0)) {}
  UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
    if (this != &other) {
      reset();
      key_ = std::exchange(other.key_, 0);
    }
    return *this;
  }
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;
  ~UniqueRegKey() { reset(); }

  // Opens `subKey` under `parent`; false (and no key) when it does not open.
  bool open(RegKey parent, const std::string& subKey) {
    reset();
    RegKey opened = 0;
    if (machine().RegOpenKey(parent, subKey, opened) != kErrorSuccess) return false;
    key_ = opened;
    return true;
  }
  RegKey get() const { return key_; }
  bool valid() const { return key_ != 0; }
  void reset() {
    if (key_ != 0) machine().RegCloseKey(std::exchange(key_, 0));
  }

 private:
  RegKey key_ = 0;
};

}  // namespace zentrel::platform
