// The simulated machine: a platform::Machine whose device files, registry,
// USB hubs and drives are models. Device files come from providers (the
// autoloader's pipes, the drive's volume, the hubs); the registry, interface
// sets and drive list come from a TopologyBackend. The machine itself keeps
// the handle table, the events and waits, the device-change registration,
// and a thread of its own on which the models' timed events happen and the
// device-change broadcasts are delivered.
//
// It is as unkind as Windows where the logic is fragile:
// - a handle value is given again to the next object once it is closed, so a
//   handle kept after its close reaches another object;
// - a read on a handle opened without the overlapped flag blocks until data
//   comes, whatever time-out is asked, and neither CancelIo nor a close ends
//   it; an overlapped read ends at its time-out or cancellation, and a
//   request whose driver ignores the cancellation is abandoned after
//   Machine::kCancelGraceMs (the handle is then dead); a time-out of all bits
//   set (INFINITE) never passes;
// - access and sharing are checked: reads need read access, writes write
//   access, a control request the access its code names, and an open whose
//   access or sharing conflicts with another open of the same device fails
//   with a sharing violation;
// - broadcasts come from the machine's thread, later than the change.
//
// Time: every time-out, wait and timed event is multiplied by `timeScale`
// (1 in the demo, small in tests), so the program's 100 ms and 500 ms pauses
// and its read time-outs keep their values in the code and still cost tests
// nothing. The machine's clock (TickCountMs) runs faster by the same factor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Machine.h"
#include "platform/Sync.h"
#include "sim/SimFile.h"
#include "sim/TopologyBackend.h"

namespace zentrel::sim {

class SimMachine final : public platform::Machine {
 public:
  // Delivers a device-change broadcast to a window: (window, WM_DEVICECHANGE,
  // event code). Installed by the window framework or the test; called on the
  // machine's thread.
  using BroadcastSink = std::function<void(platform::WindowHandle, std::uint32_t, std::uintptr_t)>;

  SimMachine();
  ~SimMachine() override;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // --- Set-up, by the builder, the scenario or the test --------------------
  void AddFileProvider(SimFileProvider* provider);  // not owned
  void RemoveFileProvider(SimFileProvider* provider);
  void SetTopology(TopologyBackend* topology);  // not owned; null: nothing listed
  void SetTimeScale(double scale);              // 1.0 real time, 0 no waiting at all
  double timeScale() const;
  // `ms` on the machine's clock, in real time.
  std::chrono::microseconds Scaled(std::uint32_t ms) const;
  // Replacing the sink waits for a delivery in progress, so that the old
  // sink's receiver may go once it returns.
  void SetBroadcastSink(BroadcastSink sink);
  // Makes the next `count` calls of CreateEvent fail.
  void FailNextEvents(int count);
  // A handshake for tests: while pauses are held, a wait on an event (a
  // worker's timed pause) does not begin until they are released, so a test
  // can act while a worker is known to sit between two exchanges.
  void HoldPauses();
  void ReleasePauses();
  int PausesWaiting() const;

  // Runs `action` on the machine's thread once `delayMs` have passed on its
  // clock; actions run one at a time, by their time and then in the order
  // they were scheduled. A delay that scales to nothing runs `action` at once
  // on the caller's thread.
  void Schedule(std::uint32_t delayMs, std::function<void()> action);

  // Queues WM_DEVICECHANGE with `eventCode` for the registered window, if
  // any (the interface broadcasts go only to windows that registered; the
  // volume broadcasts go to every top-level window, and the registered one
  // is the only window of the program that takes them). Delivered in order,
  // on the machine's thread.
  void BroadcastDeviceChange(std::uintptr_t eventCode);
  // Waits until every broadcast queued so far has been delivered; false
  // after `patience`. On the machine's own thread it returns at once.
  bool WaitForBroadcasts(std::chrono::milliseconds patience = std::chrono::seconds(5));
  platform::WindowHandle notificationRecipient() const;

  // Handles and registry keys still open, for tests that check nothing leaks.
  std::size_t OpenHandleCount() const;
  std::size_t OpenKeyCount() const;

  // Takes the machine back to what a new one is, keeping only its thread, for
  // harnesses that run many short cases on one machine: no handles (the next
  // ones get the values a new machine gives), no providers, topology or
  // sink, nothing on the timeline or queued for delivery, no failing events,
  // pauses released, the clock at 0 in real time. Waits for a timed action
  // in progress. No other thread may use the machine meanwhile.
  void Reset();

  // --- platform::Machine --------------------------------------------------
  platform::Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t flags) override;
  long LastError() override;
  bool WriteFile(platform::Handle file, const void* data, std::uint32_t size,
                 std::uint32_t& bytesWritten) override;
  platform::ReadResult ReadFile(platform::Handle file, void* buffer, std::uint32_t size,
                                std::uint32_t& bytesRead, std::uint32_t timeoutMs) override;
  void CancelIo(platform::Handle file) override;
  bool CloseHandle(platform::Handle handle) override;
  bool DeviceIoControl(platform::Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                       std::uint32_t outSize, std::uint32_t& bytesReturned) override;
  std::uint64_t TickCountMs() override;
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
  struct OpenFile;
  using InterfaceSet = std::vector<std::optional<std::string>>;
  struct Notification {
    platform::WindowHandle recipient;
  };
  using Object = std::variant<std::shared_ptr<OpenFile>, std::shared_ptr<Event>, InterfaceSet, Notification>;

  platform::Handle OpenThroughProviders(const std::string& path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t flags, long& error);
  platform::Handle Insert(Object object);
  std::shared_ptr<OpenFile> FileOf(platform::Handle handle) const;
  bool SharingAllows(const void* object, std::uint32_t access, std::uint32_t share) const;
  void RunTimeline();
  // Sets `realTimeAnchor_` after the clock was set (under `clockMutex_`, or
  // before any other thread can read it).
  void PublishRealTimeAnchor();

  mutable platform::Mutex mutex_{"machine handles", platform::LockPoint::kQuiet};
  static constexpr platform::Handle kFirstHandle = 0x100;
  std::map<platform::Handle, Object> handles_;
  std::vector<platform::Handle> freeHandles_;  // closed values, the last closed given first
  platform::Handle nextHandle_ = kFirstHandle;
  std::map<platform::ThreadId, long> lastErrors_;  // why each thread's last CreateFile failed
  std::vector<SimFileProvider*> providers_;
  TopologyBackend* topology_ = nullptr;
  int failingEvents_ = 0;

  // The clock: the machine's time at `clockAnchor_`, and the scale since.
  mutable platform::Mutex clockMutex_{"machine clock", platform::LockPoint::kQuiet};
  platform::SteadyTime clockAnchor_;
  double anchorMs_ = 0;
  std::atomic<double> timeScale_{1.0};
  // While the clock runs in real time from `clockAnchor_` (scale 1, nothing
  // before it), that anchor, for TickCountMs to read without the lock.
  static constexpr platform::SteadyTime::rep kNoRealTimeAnchor =
      std::numeric_limits<platform::SteadyTime::rep>::min();
  std::atomic<platform::SteadyTime::rep> realTimeAnchor_{kNoRealTimeAnchor};

  // The machine's thread and its timeline.
  platform::Mutex timelineMutex_{"machine timeline", platform::LockPoint::kQuiet};
  platform::ConditionVariable timelineChanged_{"timeline changed"};
  std::multimap<std::pair<platform::SteadyTime, std::uint64_t>, std::function<void()>> timeline_;
  std::uint64_t scheduled_ = 0;
  bool stopping_ = false;
  bool acting_ = false;        // the thread runs an action, outside the lock
  bool resetWaiting_ = false;  // Reset waits for that action to end: no other begins
  platform::ConditionVariable actionEnded_{"timeline action ended"};
  platform::ThreadId timelineThread_ = nullptr;
  platform::Thread thread_;

  // Broadcasts: the sink is called under `sinkMutex_`, so that replacing it
  // waits for a delivery in progress.
  platform::Mutex sinkMutex_{"broadcast sink"};
  BroadcastSink broadcastSink_;
  platform::Mutex broadcastsMutex_{"broadcasts"};
  platform::ConditionVariable broadcastsDelivered_{"broadcasts delivered"};
  int broadcastsQueued_ = 0;

  mutable platform::Mutex pauseGateMutex_{"pause gate"};
  platform::ConditionVariable pauseGateChanged_{"pause gate changed"};
  bool pausesHeld_ = false;
  int pausesWaiting_ = 0;
};

}  // namespace zentrel::sim
