/*
 * Plays the part of Windows for a program under simulation: one handle table holds device files,
 * events, interface sets and notification registrations, and calls on a handle look it up there
 * and then work on the object. File calls go on to the SimFile that a provider opened, registry
 * and interface calls to the topology backend. A thread of the machine's own runs delayed actions
 * and device broadcasts, one at a time in order of due time. Time-outs and delays are stretched or
 * shrunk by the time scale, which also drives the tick count. Separate locks guard the table, the
 * clock, the timeline, the sink and the pause gate, and Reset() brings them all back to the
 * starting state.
 */
#include "sim/SimMachine.h"
#include "platform/Sync.h"

#include <algorithm>
#include <cstring>

namespace zentrel::sim {

using platform::Handle;
using platform::kInvalidHandle;
using platform::ReadResult;

namespace {

// A time scale of 0 means no waiting at all; the clock then runs as fast as
// it can be counted.
constexpr double kSmallestScale = 1e-9;

// The access a control code names (bits 14 and 15): 1 read, 2 write.
constexpr std::uint32_t kIoctlReadAccess = 1;
constexpr std::uint32_t kIoctlWriteAccess = 2;
// The two bits are flags: 0 lets a handle with any access through, 3 asks for both read and write.
// A code with 0xC000 set, for instance, gives 3.
std::uint32_t RequiredAccess(std::uint32_t code) {
  return (code >> 14) & 3u;
}

bool Reads(std::uint32_t access) {
  return (access & platform::kGenericRead) != 0;
}
bool Writes(std::uint32_t access) {
  return (access & platform::kGenericWrite) != 0;
}

}  // namespace

// An auto-reset event.
struct SimMachine::Event {
  // Each event has its own lock, so a thread waiting on one does not hold up the handle table.
  platform::Mutex mutex{"event", platform::LockPoint::kQuiet};
  platform::ConditionVariable signalled{"event signalled"};
  bool set = false;
};

// A handle on a device file, as the handle table keeps it.
struct SimMachine::OpenFile {
  std::shared_ptr<SimFile> file;
  std::uint32_t access;
  std::uint32_t share;
  bool overlapped;
  platform::Mutex mutex{"open file", platform::LockPoint::kQuiet};  // guards the two below
  bool dead = false;  // a request was abandoned: every later read or write fails
  // Overlapped reads that have not ended yet, so that CancelIo can find and interrupt them. Reads
  // on a synchronous handle are never entered here, as nothing but the driver ends them.
  std::vector<std::shared_ptr<SimRead>> inFlight;
};

SimMachine::SimMachine() : clockAnchor_(platform::SteadyNow()) {
  PublishRealTimeAnchor();
  // Started in the body, not in the initialiser list, so that every member RunTimeline() uses is
  // constructed before the thread can touch it.
  thread_ = platform::Thread("machine timeline", [this] { RunTimeline(); });
}

// An action that is already running is finished first; those still queued are dropped. The flag is
// set under the timeline's lock so that the thread cannot miss it between its test and its wait,
// and the lock is released before the join because the thread needs it to leave its loop.
SimMachine::~SimMachine() {
  {
    std::lock_guard lock(timelineMutex_);
    stopping_ = true;
    timelineChanged_.notify_all();
  }
  thread_.join();
}

// The machine keeps the bare pointer and does not own the provider, which must therefore outlive
// its registration. Providers are asked in the order they were added.
void SimMachine::AddFileProvider(SimFileProvider* provider) {
  std::lock_guard lock(mutex_);
  providers_.push_back(provider);
}

void SimMachine::RemoveFileProvider(SimFileProvider* provider) {
  std::lock_guard lock(mutex_);
  std::erase(providers_, provider);
}

void SimMachine::SetTopology(TopologyBackend* topology) {
  std::lock_guard lock(mutex_);
  topology_ = topology;
}

// Time already passed is banked at the old scale before the new one applies, so the tick count
// never jumps. At scale 0.5, 2000 real ms bank 4000; after a change to 2.0, another 1000 real ms
// add 500, giving 4500. Actions already on the timeline keep the due time they were given.
void SimMachine::SetTimeScale(double scale) {
  std::lock_guard lock(clockMutex_);
  const platform::SteadyTime now = platform::SteadyNow();
  const double elapsedMs = std::chrono::duration<double, std::milli>(now - clockAnchor_).count();
  anchorMs_ += elapsedMs / std::max(timeScale_.load(), kSmallestScale);
  clockAnchor_ = now;
  timeScale_ = scale;
  PublishRealTimeAnchor();
}

// The lock-free path of TickCountMs() is right only while the scale is 1 and nothing is banked.
// Once time has been banked, going back to scale 1.0 does not restore it; Reset() does.
void SimMachine::PublishRealTimeAnchor() {
  realTimeAnchor_ = timeScale_.load() == 1.0 && anchorMs_ == 0.0 ? clockAnchor_.time_since_epoch().count()
                                                                 : kNoRealTimeAnchor;
}

double SimMachine::timeScale() const {
  return timeScale_;
}

// Works in microseconds so that small scales keep some precision: 1500 ms at 0.01 become 15000 us.
// Fractions are cut off, so 1 ms at 0.0005 becomes 0, which means no wait.
std::chrono::microseconds SimMachine::Scaled(std::uint32_t ms) const {
  return std::chrono::microseconds(
      static_cast<long long>(static_cast<double>(ms) * 1000.0 * timeScale_.load()));
}

std::uint64_t SimMachine::TickCountMs() {
  // Real time from the start (the simulation's): whole milliseconds, the
  // same the division below gives for any run shorter than 100 days, but
  // without it or the lock (every hook of the simulation's checker reads the
  // clock).
  if (const auto anchor = realTimeAnchor_.load(); anchor != kNoRealTimeAnchor) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            platform::SteadyNow() - platform::SteadyTime(platform::SteadyTime::duration(anchor)))
            .count());
  }
  std::lock_guard lock(clockMutex_);
  const double scale = timeScale_.load();
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(platform::SteadyNow() - clockAnchor_).count();
  // The lower bound avoids a division by zero: at scale 0 one real millisecond counts as 1e9
  // simulated ones.
  return static_cast<std::uint64_t>(anchorMs_ + elapsedMs / std::max(scale, kSmallestScale));
}

// A delivery holds the same lock while it calls the sink, so this waits for one in progress, and
// once it returns the old sink is not called again.
void SimMachine::SetBroadcastSink(BroadcastSink sink) {
  std::lock_guard lock(sinkMutex_);
  broadcastSink_ = std::move(sink);
}

// The count replaces what was left of an earlier one; 0 ends the failures.
void SimMachine::FailNextEvents(int count) {
  std::lock_guard lock(mutex_);
  failingEvents_ = count;
}

// --- The machine's thread ---------------------------------------------------

void SimMachine::Schedule(std::uint32_t delayMs, std::function<void()> action) {
  const std::chrono::microseconds delay = Scaled(delayMs);
  // With no delay left after scaling, the action runs on the caller's thread before this returns,
  // so the caller must not hold a lock that the action takes.
  if (delay.count() <= 0) {
    action();
    return;
  }
  std::lock_guard lock(timelineMutex_);
  // The running number follows the due time in the key, so actions due at the same instant run in
  // the order they were scheduled.
  timeline_.emplace(std::make_pair(platform::SteadyNow() + delay, scheduled_++), std::move(action));
  timelineChanged_.notify_all();
}

// The lock is held except while an action runs, so an action may itself schedule more. A slow
// action delays those after it, since this is the one thread that runs them.
void SimMachine::RunTimeline() {
  std::unique_lock lock(timelineMutex_);
  // Lets WaitForBroadcasts() recognise a call made from inside an action.
  timelineThread_ = platform::CurrentThreadId();
  while (!stopping_) {
    // A waiting Reset() also stops the loop here; otherwise the next action could start before
    // Reset() wakes and clears the timeline.
    if (timeline_.empty() || resetWaiting_) {
      timelineChanged_.wait(lock);
      continue;
    }
    const auto due = timeline_.begin()->first.first;
    if (platform::SteadyNow() < due) {
      // The loop looks again after waking, because an entry with an earlier due time may have been
      // added meanwhile.
      timelineChanged_.wait_until(lock, due);
      continue;
    }
    // Taken out before the lock is released: the action may add entries, and the front may then be
    // another one.
    std::function<void()> action = std::move(timeline_.begin()->second);
    timeline_.erase(timeline_.begin());
    acting_ = true;
    lock.unlock();
    action();
    lock.lock();
    acting_ = false;
    if (resetWaiting_) actionEnded_.notify_all();
  }
}

// Returns the first registration in handle order, or 0 when there is none; with several
// registered, the others get no broadcast.
platform::WindowHandle SimMachine::notificationRecipient() const {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, object] : handles_) {
    if (const auto* notification = std::get_if<Notification>(&object)) return notification->recipient;
  }
  return 0;
}

void SimMachine::BroadcastDeviceChange(std::uintptr_t eventCode) {
  // The recipients are those registered when the change happens.
  const platform::WindowHandle recipient = notificationRecipient();
  if (recipient == 0) return;
  {
    // Counted before the delivery is queued, and counted off only after the sink has returned, so
    // WaitForBroadcasts() cannot see zero while this one is still on its way.
    std::lock_guard lock(broadcastsMutex_);
    ++broadcastsQueued_;
  }
  const auto deliver = [this, eventCode, recipient] {
    {
      std::lock_guard lock(sinkMutex_);
      if (broadcastSink_) broadcastSink_(recipient, platform::kWmDeviceChange, eventCode);
    }
    std::lock_guard lock(broadcastsMutex_);
    --broadcastsQueued_;
    broadcastsDelivered_.notify_all();
  };
  // Never on the caller's thread, whatever the time scale: the system
  // delivers broadcasts on its own.
  std::lock_guard lock(timelineMutex_);
  // Put on the timeline directly, because Schedule() would run an action without delay on the
  // spot.
  timeline_.emplace(std::make_pair(platform::SteadyNow(), scheduled_++), deliver);
  timelineChanged_.notify_all();
}

// On the timeline's own thread it returns true at once, since waiting there would block the thread
// that has to deliver. The patience is real time, not scaled; false means broadcasts were still
// queued when it ran out.
bool SimMachine::WaitForBroadcasts(std::chrono::milliseconds patience) {
  {
    std::lock_guard lock(timelineMutex_);
    if (timelineThread_ == platform::CurrentThreadId()) return true;
  }
  std::unique_lock lock(broadcastsMutex_);
  return broadcastsDelivered_.wait_for(lock, patience, [&] { return broadcastsQueued_ == 0; });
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

// Must not be called from a timeline action or the broadcast sink: it waits for the running action
// to end, which would then be its own caller. The timeline is emptied first, so that no old action
// works on the state being cleared after it.
void SimMachine::Reset() {
  {
    std::unique_lock lock(timelineMutex_);
    resetWaiting_ = true;
    actionEnded_.wait(lock, [this] { return !acting_; });
    resetWaiting_ = false;
    timeline_.clear();
    scheduled_ = 0;
  }
  {
    std::lock_guard lock(broadcastsMutex_);
    // The queued deliveries went with the timeline and will never count themselves off, so a
    // thread in WaitForBroadcasts() is let go here.
    broadcastsQueued_ = 0;
    broadcastsDelivered_.notify_all();
  }
  SetBroadcastSink(nullptr);
  // Threads held at the pause gate would otherwise stay there after the reset.
  ReleasePauses();
  std::map<platform::Handle, Object> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(mutex_);
    // Files still open are released without Cleanup(); only CloseHandle() calls that.
    dropped.swap(handles_);
    freeHandles_.clear();
    nextHandle_ = kFirstHandle;
    lastErrors_.clear();
    providers_.clear();
    topology_ = nullptr;
    failingEvents_ = 0;
  }
  std::lock_guard lock(clockMutex_);
  clockAnchor_ = platform::SteadyNow();
  anchorMs_ = 0;
  timeScale_ = 1.0;
  PublishRealTimeAnchor();
}

// --- Handles ------------------------------------------------------------------

Handle SimMachine::Insert(Object object) {
  // The value closed last is given out first: after closing A and then B, the next object gets B's
  // value and the one after it A's. A stale handle can therefore soon name a different object, as
  // on Windows.
  std::lock_guard lock(mutex_);
  Handle handle;
  if (!freeHandles_.empty()) {
    handle = freeHandles_.back();
    freeHandles_.pop_back();
  } else {
    handle = nextHandle_;
    nextHandle_ += 4;
  }
  handles_.emplace(handle, std::move(object));
  return handle;
}

// The caller gets its own reference, so the file outlives a CloseHandle() from another thread
// during the call. Null for an unknown handle and for one that is not a file.
std::shared_ptr<SimMachine::OpenFile> SimMachine::FileOf(Handle handle) const {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  const auto* file = std::get_if<std::shared_ptr<OpenFile>>(&found->second);
  return file ? *file : nullptr;
}

// With `mutex_` held: the rules Windows applies to two opens of one object.
// An open that asks for no data access neither is checked nor restricts
// others.
bool SimMachine::SharingAllows(const void* object, std::uint32_t access, std::uint32_t share) const {
  if (!Reads(access) && !Writes(access)) return true;
  for (const auto& [handle, entry] : handles_) {
    const auto* open = std::get_if<std::shared_ptr<OpenFile>>(&entry);
    if (open == nullptr || (*open)->file->Object() != object) continue;
    const OpenFile& other = **open;
    if (!Reads(other.access) && !Writes(other.access)) continue;
    // Checked both ways: the new access against what the earlier open shares, then the earlier
    // access against what the new one shares. If the earlier open reads and shares reading, a new
    // open for writing fails the second test, and a new reader that shares nothing fails the
    // third.
    if (Reads(access) && (other.share & platform::kShareRead) == 0) return false;
    if (Writes(access) && (other.share & platform::kShareWrite) == 0) return false;
    if (Reads(other.access) && (share & platform::kShareRead) == 0) return false;
    if (Writes(other.access) && (share & platform::kShareWrite) == 0) return false;
  }
  return true;
}

Handle SimMachine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t flags) {
  long error = platform::kErrorSuccess;
  const Handle handle = OpenThroughProviders(path, access, share, flags, error);
  std::lock_guard lock(mutex_);
  // Stored on success too, so an old error of this thread does not linger. Other calls of the
  // machine leave it alone.
  lastErrors_[platform::CurrentThreadId()] = error;
  return handle;
}

Handle SimMachine::OpenThroughProviders(const std::string& path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t flags, long& error) {
  std::vector<SimFileProvider*> providers;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so providers are called without the table's lock.
    providers = providers_;
  }
  error = platform::kErrorFileNotFound;
  for (SimFileProvider* provider : providers) {
    auto file = provider->Open(path, access, error);
    if (!file) {
      // "Not found" may just mean that the path belongs to another provider, so the search goes
      // on; any other error, such as access denied, comes from the path's owner and ends it.
      if (error != platform::kErrorFileNotFound) return kInvalidHandle;
      continue;
    }
    auto open = std::make_shared<OpenFile>();
    open->file = std::move(file);
    open->access = access;
    open->share = share;
    open->overlapped = (flags & kOpenOverlapped) != 0;
    {
      std::lock_guard lock(mutex_);
      if (!SharingAllows(open->file->Object(), access, share)) {
        error = platform::kErrorSharingViolation;
        return kInvalidHandle;
      }
    }
    error = platform::kErrorSuccess;
    return Insert(std::move(open));
  }
  return kInvalidHandle;
}

long SimMachine::LastError() {
  std::lock_guard lock(mutex_);
  const auto last = lastErrors_.find(platform::CurrentThreadId());
  return last != lastErrors_.end() ? last->second : platform::kErrorSuccess;
}

bool SimMachine::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) {
  platform::SwitchPoint("io", "WriteFile");
  bytesWritten = 0;
  auto target = FileOf(file);
  if (!target || !Writes(target->access)) return false;
  {
    std::lock_guard lock(target->mutex);
    if (target->dead) return false;
  }
  // Called without the file's lock, so a slow write does not hold up a read or CancelIo on the
  // same handle.
  return target->file->Write(data, size, bytesWritten);
}

ReadResult SimMachine::ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                                std::uint32_t timeoutMs) {
  platform::SwitchPoint("io", "ReadFile");
  bytesRead = 0;
  // The read keeps its own reference: closing the handle meanwhile does not
  // end it.
  auto target = FileOf(file);
  if (!target || !Reads(target->access)) return ReadResult::kFailed;
  std::shared_ptr<SimRead> read;
  {
    std::lock_guard lock(target->mutex);
    if (target->dead) return ReadResult::kFailed;
    // Started and entered in one locked step, so CancelIo cannot come between the two and miss a
    // read the driver already has.
    read = target->file->BeginRead(size, !target->overlapped);
    if (target->overlapped) target->inFlight.push_back(read);
  }

  // A synchronous read can end only by completion. An overlapped one ends by completion, time-out
  // or CancelIo, and the last two lead to the grace period below. A time-out of 500 ms at scale
  // 0.1 waits 50 real ms.
  ReadResult result;
  if (!target->overlapped) {
    // Blocks until the driver completes the read, whatever the time-out.
    read->WaitForever();
    result = read->result();
  } else if (timeoutMs == kInfiniteTimeoutMs ? read->WaitUntilEnded()
                                             : read->Wait(platform::SteadyNow() + Scaled(timeoutMs), true)) {
    result = read->result();
  } else {
    // Timed out, or CancelIo: the driver is asked to cancel, and given the
    // grace to do so.
    const bool cancelled = read->interrupted();
    target->file->CancelReads();
    // Not interruptible: after CancelIo the interrupted flag is already set and would end this
    // wait at once, leaving the driver no grace. Data that arrives during the grace still counts
    // as a successful read.
    if (!read->Wait(platform::SteadyNow() + Scaled(kCancelGraceMs), false)) {
      std::lock_guard lock(target->mutex);
      target->dead = true;
      std::erase(target->inFlight, read);
      return ReadResult::kAbandoned;  // the request stays with the driver
    }
    result = read->result();
    // The driver reports a cancellation the same way for both causes; without a CancelIo before
    // the grace began, it was the time-out.
    if (result == ReadResult::kCancelled && !cancelled) result = ReadResult::kTimedOut;
  }
  {
    std::lock_guard lock(target->mutex);
    std::erase(target->inFlight, read);
  }
  // Bytes are handed over, and the driver told of their delivery, for a successful read only;
  // otherwise bytesRead stays 0.
  if (result == ReadResult::kOk) {
    bytesRead = read->CopyBytes(buffer, size);
    target->file->Delivered(read->answers());
  }
  return result;
}

// Does nothing to a synchronous handle. The driver is asked first, so reads it cancels end at once
// with kCancelled. The interrupt is for a driver that ignores the request: the reader then stops
// waiting for data, and after the grace gives the read up as abandoned.
void SimMachine::CancelIo(Handle file) {
  auto target = FileOf(file);
  if (!target || !target->overlapped) return;
  std::vector<std::shared_ptr<SimRead>> reads;
  {
    std::lock_guard lock(target->mutex);
    reads = target->inFlight;
  }
  target->file->CancelReads();
  for (const auto& read : reads) read->Interrupt();
}

// The object is moved out of the table so that Cleanup() and its destruction run without the
// table's lock. Calls already using the object keep their own reference, and a thread waiting on a
// closed event is not woken. False for a handle that is not open, including one closed before.
bool SimMachine::CloseHandle(Handle handle) {
  Object object;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    object = std::move(found->second);
    handles_.erase(found);
    freeHandles_.push_back(handle);
  }
  if (auto* open = std::get_if<std::shared_ptr<OpenFile>>(&object)) (*open)->file->Cleanup();
  return true;
}

// The access bits in the code must be covered by the access the handle was opened with. An
// abandoned read does not stop control requests; only reads and writes are refused after it.
bool SimMachine::DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                                 std::uint32_t outSize, std::uint32_t& bytesReturned) {
  platform::SwitchPoint("io", "DeviceIoControl");
  bytesReturned = 0;
  auto target = FileOf(file);
  if (!target) return false;
  const std::uint32_t required = RequiredAccess(code);
  if (((required & kIoctlReadAccess) != 0 && !Reads(target->access)) ||
      ((required & kIoctlWriteAccess) != 0 && !Writes(target->access))) {
    return false;
  }
  return target->file->IoControl(code, buffer, inSize, outSize, bytesReturned);
}

// --- Interfaces, registry, drives -------------------------------------------

Handle SimMachine::OpenDeviceInterfaceSet(const platform::Guid& interfaceClass) {
  TopologyBackend* topology;
  {
    std::lock_guard lock(mutex_);
    topology = topology_;
  }
  // A machine without a topology has no devices: the set is valid but empty, and its first index
  // already gives kNoMore. A backend that returns no list makes the open itself fail.
  if (topology == nullptr) return Insert(InterfaceSet{});
  auto paths = topology->InterfacePaths(interfaceClass);
  if (!paths) return kInvalidHandle;
  return Insert(std::move(*paths));
}

// An entry without a path fails for its index alone, so a caller can tell it from the end of the
// list and go on to the next. `path` is written only on kOk.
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

// Without a topology a key looks empty, so an enumeration ends normally.
long SimMachine::RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) {
  return topology_ ? topology_->RegEnumKey(key, index, name, size) : platform::kErrorNoMoreItems;
}

long SimMachine::RegCloseKey(platform::RegKey key) {
  return topology_ ? topology_->RegCloseKey(key) : platform::kErrorFileNotFound;
}

std::uint32_t SimMachine::GetLogicalDriveStrings(std::uint32_t size, char* buffer) {
  const std::string letters = topology_ ? topology_->DriveLetters() : std::string{};
  std::string list;
  // The braces build the string from single characters, which keeps the NUL after each drive;
  // letters "CE" give 8 characters. That needs a buffer of 9 and returns 8, while a buffer of 8
  // returns 9 and stays untouched.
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
  // The filter's size and device type are checked, but its interface class is not used to choose
  // which broadcasts arrive.
  if (recipient == 0 || filter.dbccSize != sizeof(filter) ||
      filter.dbccDeviceType != platform::kDbtDevtypDeviceInterface) {
    return kInvalidHandle;
  }
  return Insert(Notification{recipient});
}

// Later broadcasts no longer find this registration, but those already queued took their recipient
// along and still go to it.
bool SimMachine::UnregisterDeviceNotification(Handle notification) {
  return CloseHandle(notification);
}

// --- Events and waits ---------------------------------------------------------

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

// The event stays set until a wait consumes it, so a signal given before the wait is not lost. Two
// signals before a wait count as one.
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
  // One waiter is enough, as the first to wake resets the event.
  target->signalled.notify_one();
  return true;
}

// Stops callers of WaitForSingleObject() before their time-out starts to run, until
// ReleasePauses().
void SimMachine::HoldPauses() {
  std::lock_guard lock(pauseGateMutex_);
  pausesHeld_ = true;
}

void SimMachine::ReleasePauses() {
  std::lock_guard lock(pauseGateMutex_);
  pausesHeld_ = false;
  pauseGateChanged_.notify_all();
}

// Callers that pass an open gate raise and lower the count under one lock, so they never show
// here. After a release, threads count until they have woken.
int SimMachine::PausesWaiting() const {
  std::lock_guard lock(pauseGateMutex_);
  return pausesWaiting_;
}

// The handle is looked up after the gate, so one closed while the caller was held there gives
// kFailed. Events are the one kind of object that can be waited on.
platform::WaitResult SimMachine::WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  platform::SwitchPoint("io", "WaitForSingleObject");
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
  if (!target->signalled.wait_for(lock, Scaled(timeoutMs), [&] { return target->set; })) {
    return platform::WaitResult::kTimedOut;
  }
  // Cleared under the event's lock, so one signal lets a single waiter through.
  target->set = false;  // auto-reset
  return platform::WaitResult::kSignalled;
}

}  // namespace zentrel::sim
