#include "sim/SimMachine.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

namespace zentrel::sim {

using platform::Handle;
using platform::kInvalidHandle;

// An auto-reset event.
struct SimMachine::Event {
  std::mutex mutex;
  std::condition_variable signalled;
  bool set = false;
};

SimMachine::SimMachine() = default;
SimMachine::~SimMachine() = default;

void SimMachine::AddFileProvider(SimFileProvider* provider) {
  std::lock_guard lock(mutex_);
  providers_.push_back(provider);
}

void SimMachine::SetTopology(TopologyBackend* topology) {
  std::lock_guard lock(mutex_);
  topology_ = topology;
}

void SimMachine::SetTimeScale(double scale) {
  timeScale_ = scale;
}
double SimMachine::timeScale() const {
  return timeScale_;
}

std::uint32_t SimMachine::Scaled(std::uint32_t ms) const {
  return static_cast<std::uint32_t>(static_cast<double>(ms) * timeScale_.load());
}

void SimMachine::SetBroadcastSink(BroadcastSink sink) {
  std::lock_guard lock(mutex_);
  broadcastSink_ = std::move(sink);
}

void SimMachine::FailNextEvents(int count) {
  std::lock_guard lock(mutex_);
  failingEvents_ = count;
}

platform::WindowHandle SimMachine::notificationRecipient() const {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, object] : handles_) {
    if (const auto* notification = std::get_if<Notification>(&object)) return notification->recipient;
  }
  return 0;
}

void SimMachine::BroadcastDeviceChange(std::uintptr_t eventCode) {
  BroadcastSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = broadcastSink_;
  }
  const platform::WindowHandle recipient = notificationRecipient();
  if (sink && recipient != 0) sink(recipient, platform::kWmDeviceChange, eventCode);
}

std::size_t SimMachine::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t SimMachine::OpenKeyCount() const {
  const TopologyBackend* topology;
  {
    std::lock_guard lock(mutex_);
    topology = topology_;
  }
  return topology ? topology->OpenKeyCount() : 0;
}

Handle SimMachine::Insert(Object object) {
  std::lock_guard lock(mutex_);
  const Handle handle = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<SimFile> SimMachine::FileOf(Handle handle) const {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  const auto* file = std::get_if<std::shared_ptr<SimFile>>(&found->second);
  return file ? *file : nullptr;
}

Handle SimMachine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t /*share*/,
                              std::uint32_t /*flags*/) {
  std::vector<SimFileProvider*> providers;
  {
    std::lock_guard lock(mutex_);
    providers = providers_;
  }
  for (SimFileProvider* provider : providers) {
    if (auto file = provider->Open(path, access)) return Insert(std::move(file));
  }
  return kInvalidHandle;
}

bool SimMachine::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  auto target = FileOf(file);
  return target && target->Write(data, size, bytesWritten);
}

platform::ReadResult SimMachine::ReadFile(Handle file, void* buffer, std::uint32_t size,
                                          std::uint32_t& bytesRead, std::uint32_t timeoutMs) {
  bytesRead = 0;
  // The read keeps its own reference: closing the handle meanwhile does not
  // end it, as on Windows.
  auto target = FileOf(file);
  if (!target) return platform::ReadResult::kFailed;
  return target->Read(buffer, size, bytesRead, Scaled(timeoutMs));
}

void SimMachine::CancelIo(Handle file) {
  if (auto target = FileOf(file)) target->Cancel();
}

bool SimMachine::CloseHandle(Handle handle) {
  std::lock_guard lock(mutex_);
  return handles_.erase(handle) != 0;
}

bool SimMachine::DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                                 std::uint32_t outSize, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  auto target = FileOf(file);
  return target && target->IoControl(code, buffer, inSize, outSize, bytesReturned);
}

Handle SimMachine::OpenDeviceInterfaceSet(const platform::Guid& interfaceClass) {
  TopologyBackend* topology;
  {
    std::lock_guard lock(mutex_);
    topology = topology_;
  }
  if (topology == nullptr) return Insert(InterfaceSet{});
  auto paths = topology->InterfacePaths(interfaceClass);
  if (!paths) return kInvalidHandle;
  return Insert(std::move(*paths));
}

platform::EnumResult SimMachine::DeviceInterfacePath(Handle set, std::uint32_t index, std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(set);
  if (found == handles_.end()) return platform::EnumResult::kFailed;
  const auto* paths = std::get_if<InterfaceSet>(&found->second);
  if (paths == nullptr) return platform::EnumResult::kFailed;
  if (index >= paths->size()) return platform::EnumResult::kNoMore;
  if (!(*paths)[index]) return platform::EnumResult::kFailed;
  path = *(*paths)[index];
  return platform::EnumResult::kOk;
}

long SimMachine::RegOpenKey(platform::RegKey parent, const std::string& subKey, platform::RegKey& key) {
  key = 0;
  return topology_ ? topology_->RegOpenKey(parent, subKey, key) : platform::kErrorFileNotFound;
}

long SimMachine::RegQueryValue(platform::RegKey key, const std::string& name, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  return topology_ ? topology_->RegQueryValue(key, name, type, data, size) : platform::kErrorFileNotFound;
}

long SimMachine::RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) {
  return topology_ ? topology_->RegEnumKey(key, index, name, size) : platform::kErrorNoMoreItems;
}

long SimMachine::RegCloseKey(platform::RegKey key) {
  return topology_ ? topology_->RegCloseKey(key) : platform::kErrorFileNotFound;
}

std::uint32_t SimMachine::GetLogicalDriveStrings(std::uint32_t size, char* buffer) {
  const std::string letters = topology_ ? topology_->DriveLetters() : std::string{};
  std::string list;
  for (char letter : letters) list += std::string{letter, ':', '\\', '\0'};
  const auto length = static_cast<std::uint32_t>(list.size());
  // Like Windows: when the buffer is too small, the size needed (with the
  // final NUL) and nothing written.
  if (length + 1 > size) return length + 1;
  std::memcpy(buffer, list.data(), list.size());
  buffer[length] = '\0';
  return length;
}

Handle SimMachine::RegisterDeviceNotification(platform::WindowHandle recipient,
                                              const platform::DevBroadcastDeviceInterface& filter) {
  if (recipient == 0 || filter.dbccSize != sizeof(filter) ||
      filter.dbccDeviceType != platform::kDbtDevtypDeviceInterface) {
    return kInvalidHandle;
  }
  return Insert(Notification{recipient});
}

bool SimMachine::UnregisterDeviceNotification(Handle notification) {
  return CloseHandle(notification);
}

Handle SimMachine::CreateEvent() {
  {
    std::lock_guard lock(mutex_);
    if (failingEvents_ > 0) {
      --failingEvents_;
      return kInvalidHandle;
    }
  }
  return Insert(std::make_shared<Event>());
}

bool SimMachine::SetEvent(Handle event) {
  std::shared_ptr<Event> target;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(event);
    if (found == handles_.end()) return false;
    const auto* e = std::get_if<std::shared_ptr<Event>>(&found->second);
    if (e == nullptr) return false;
    target = *e;
  }
  std::lock_guard lock(target->mutex);
  target->set = true;
  target->signalled.notify_one();
  return true;
}

void SimMachine::HoldPauses() {
  std::lock_guard lock(pauseGateMutex_);
  pausesHeld_ = true;
}

void SimMachine::ReleasePauses() {
  std::lock_guard lock(pauseGateMutex_);
  pausesHeld_ = false;
  pauseGateChanged_.notify_all();
}

int SimMachine::PausesWaiting() const {
  std::lock_guard lock(pauseGateMutex_);
  return pausesWaiting_;
}

platform::WaitResult SimMachine::WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  {
    std::unique_lock gate(pauseGateMutex_);
    ++pausesWaiting_;
    pauseGateChanged_.wait(gate, [this] { return !pausesHeld_; });
    --pausesWaiting_;
  }
  std::shared_ptr<Event> target;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return platform::WaitResult::kFailed;
    const auto* e = std::get_if<std::shared_ptr<Event>>(&found->second);
    if (e == nullptr) return platform::WaitResult::kFailed;
    target = *e;
  }
  std::unique_lock lock(target->mutex);
  const auto timeout = std::chrono::microseconds(
      static_cast<long long>(static_cast<double>(timeoutMs) * 1000.0 * timeScale_.load()));
  if (!target->signalled.wait_for(lock, timeout, [&] { return target->set; })) {
    return platform::WaitResult::kTimedOut;
  }
  target->set = false;  // auto-reset
  return platform::WaitResult::kSignalled;
}

}  // namespace zentrel::sim
