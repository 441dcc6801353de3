// The simulated machine: a platform::Machine whose device files, registry,
// USB hubs and drives are models. Device files come from providers (the
// autoloader's pipes, the drive's volume, the hubs); the registry, interface
// sets and drive list come from a TopologyBackend. The machine itself keeps
// the handle table, the events and waits, and the device-change
// registration.
//
// Time: every time-out and wait is multiplied by `timeScale` (1 in the demo,
// small in tests), so the program's 100 ms and 500 ms pauses and its read
// time-outs keep their values in the code and still cost tests nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Machine.h"
#include "sim/SimFile.h"
#include "sim/TopologyBackend.h"

namespace zentrel::sim {

class SimMachine final : public platform::Machine {
 public:
  // Delivers a device-change broadcast to a window: (window, WM_DEVICECHANGE,
  // event code). Installed by the window framework or the test.
  using BroadcastSink = std::function<void(platform::WindowHandle, std::uint32_t, std::uintptr_t)>;

  SimMachine();
  ~SimMachine() override;

  // --- Set-up, by the builder, the scenario or the test --------------------
  void AddFileProvider(SimFileProvider* provider);  // not owned
  void SetTopology(TopologyBackend* topology);      // not owned; null: nothing listed
  void SetTimeScale(double scale);                  // 1.0 real time, 0 no waiting at all
  double timeScale() const;
  std::uint32_t Scaled(std::uint32_t ms) const;
  void SetBroadcastSink(BroadcastSink sink);
  // Makes the next `count` calls of CreateEvent fail.
  void FailNextEvents(int count);
  // A handshake for tests: while pauses are held, a wait on an event (a
  // worker's timed pause) does not begin until they are released, so a test
  // can act while a worker is known to sit between two exchanges.
  void HoldPauses();
  void ReleasePauses();
  int PausesWaiting() const;

  // Sends WM_DEVICECHANGE with `eventCode` to the registered window, if any
  // (Windows broadcasts only to windows that registered).
  void BroadcastDeviceChange(std::uintptr_t eventCode);
  platform::WindowHandle notificationRecipient() const;

  // Handles and registry keys still open, for tests that check nothing leaks.
  std::size_t OpenHandleCount() const;
  std::size_t OpenKeyCount() const;

  // --- platform::Machine --------------------------------------------------
  platform::Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t flags) override;
  bool WriteFile(platform::Handle file, const void* data, std::uint32_t size,
                 std::uint32_t& bytesWritten) override;
  platform::ReadResult ReadFile(platform::Handle file, void* buffer, std::uint32_t size,
                                std::uint32_t& bytesRead, std::uint32_t timeoutMs) override;
  void CancelIo(platform::Handle file) override;
  bool CloseHandle(platform::Handle handle) override;
  bool DeviceIoControl(platform::Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                       std::uint32_t outSize, std::uint32_t& bytesReturned) override;
  platform::Handle OpenDeviceInterfaceSet(const platform::Guid& interfaceClass) override;
  platform::EnumResult DeviceInterfacePath(platform::Handle set, std::uint32_t index,
                                           std::string& path) override;
  long RegOpenKey(platform::RegKey parent, const std::string& subKey, platform::RegKey& key) override;
  long RegQueryValue(platform::RegKey key, const std::string& name, std::uint32_t& type, void* data,
                     std::uint32_t& size) override;
  long RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) override;
  long RegCloseKey(platform::RegKey key) override;
  std::uint32_t GetLogicalDriveStrings(std::uint32_t size, char* buffer) override;
  platform::Handle RegisterDeviceNotification(platform::WindowHandle recipient,
                                              const platform::DevBroadcastDeviceInterface& filter) override;
  bool UnregisterDeviceNotification(platform::Handle notification) override;
  platform::Handle CreateEvent() override;
  bool SetEvent(platform::Handle event) override;
  platform::WaitResult WaitForSingleObject(platform::Handle handle, std::uint32_t timeoutMs) override;

 private:
  struct Event;
  using InterfaceSet = std::vector<std::optional<std::string>>;
  struct Notification {
    platform::WindowHandle recipient;
  };
  using Object = std::variant<std::shared_ptr<SimFile>, std::shared_ptr<Event>, InterfaceSet, Notification>;

  platform::Handle Insert(Object object);
  std::shared_ptr<SimFile> FileOf(platform::Handle handle) const;

  mutable std::mutex mutex_;
  std::map<platform::Handle, Object> handles_;
  platform::Handle nextHandle_ = 0x100;
  std::vector<SimFileProvider*> providers_;
  TopologyBackend* topology_ = nullptr;
  std::atomic<double> timeScale_{1.0};
  BroadcastSink broadcastSink_;
  int failingEvents_ = 0;
  mutable std::mutex pauseGateMutex_;
  std::condition_variable pauseGateChanged_;
  bool pausesHeld_ = false;
  int pausesWaiting_ = 0;
};

}  // namespace zentrel::sim
