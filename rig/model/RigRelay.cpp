/*
 * Answers the rig driver's requests from a simulated desk. Serve takes one driver at a time on two
 * pipes, reads its requests and passes them to Handle. Cancels, device notes, closes and opens are
 * dealt with there, on the serving thread; other requests get a thread each, which executes Run
 * and answers through SendReply. Each mutex has its own share of the state: the desk, the reply
 * pipe, the files with their requests, and the devices in place. Ending a connection, a desk or
 * the relay takes CloseAll first and WaitIdle second, because a read may wait without limit while
 * its file stays open.
 */
#include "rig/model/RigRelay.h"

#include <windows.h>
// The desk's machine has a CreateFile of its own.
#undef CreateFile

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace zentrel::rig {
namespace {

// Publish takes a key under this prefix with exactly one more backslash for a device instance key:
// "VID_7158&PID_0611\X" has one after the prefix, while a subkey below the instance has two and is
// left alone.
constexpr const char* kUsbInstances = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
// An array and not a pointer, so that sizeof counts the terminating zero, which a REG_SZ value
// should carry.
constexpr char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

// NTSTATUS values as the driver expects them. The failures have the top bit set, hence the
// unsigned literals cast to a signed type.
constexpr std::int32_t kStatusSuccess = 0;
constexpr std::int32_t kStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001u);
constexpr std::int32_t kStatusAccessDenied = static_cast<std::int32_t>(0xC0000022u);
constexpr std::int32_t kStatusNameNotFound = static_cast<std::int32_t>(0xC0000034u);
constexpr std::int32_t kStatusSharingViolation = static_cast<std::int32_t>(0xC0000043u);
constexpr std::int32_t kStatusDeviceNotConnected = static_cast<std::int32_t>(0xC000009Du);
constexpr std::int32_t kStatusCancelled = static_cast<std::int32_t>(0xC0000120u);

// A read waits for the autoloader as long as the driver keeps it: until the
// program cancels it or closes its handle. It waits in short slices, so that
// a cancel that comes before its wait began still ends it, and a slice that
// ends empty takes no reply away from the next read.
constexpr std::uint32_t kReadSliceMs = 20;

// How long the driver and the system may take to put a desk's devices in
// place, or take them away.
constexpr auto kPlacingBound = std::chrono::seconds(30);

// Translates the simulated machine's error from a failed open. Errors without a case of their own,
// a missing file among them, become "name not found".
std::int32_t OpenStatus(long error) {
  switch (error) {
    case platform::kErrorAccessDenied:
      return kStatusAccessDenied;
    case platform::kErrorSharingViolation:
      return kStatusSharingViolation;
    default:
      return kStatusNameNotFound;
  }
}

// HKEY is itself a pointer type, so a unique_ptr to what it points to, with this deleter, closes
// the key on every way out of a scope.
struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

// Null when the pipe cannot be made.
PipeHandle CreatePipe(const char* name, DWORD direction) {
  const std::string path = std::string("\\\\.\\pipe\\") + name;
  // A byte pipe keeps no message borders, so the reader relies on the size in each request. The
  // instance limit of 1 makes a second pipe of the same name fail while the first exists.
  HANDLE pipe = CreateNamedPipeA(path.c_str(), direction, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 RIG_MAX_MESSAGE * 4, RIG_MAX_MESSAGE * 4, 0, nullptr);
  // CreateNamedPipeA reports failure with INVALID_HANDLE_VALUE, which is not null: unchanged, it
  // would pass Serve's test and be closed as if it were a pipe.
  return PipeHandle(pipe == INVALID_HANDLE_VALUE ? nullptr : pipe);
}

// Blocks until the driver opens its end. A driver that got in between the pipe's creation and this
// call makes ConnectNamedPipe return zero with ERROR_PIPE_CONNECTED, which counts as success.
bool Connect(HANDLE pipe) {
  return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

// Loops because a byte pipe may hand over less than was asked: of 40 bytes, a first read of 16
// moves `at` on by 16 and leaves 24. False means the pipe ended or failed, perhaps after part of
// the bytes.
bool ReadExactly(HANDLE pipe, void* buffer, DWORD size) {
  auto* at = static_cast<char*>(buffer);
  while (size) {
    DWORD got = 0;
    if (!ReadFile(pipe, at, size, &got, nullptr) || got == 0) return false;
    at += got;
    size -= got;
  }
  return true;
}

}  // namespace

void PipeClose::operator()(void* pipe) const {
  CloseHandle(pipe);
}

RigRelay::RigRelay(std::unique_ptr<RigDesk> desk)
    : desk_(std::move(desk)), trace_(std::getenv("ZENTREL_RIG_TRACE") != nullptr) {}

RigRelay::~RigRelay() {
  CloseAll();
  WaitIdle();
}

void RigRelay::Serve() {
  for (;;) {
    // Closed at the end of each round, the requests' pipe first.
    PipeHandle replies = CreatePipe(RIG_REPLY_PIPE_NAME, PIPE_ACCESS_OUTBOUND);
    // Both pipes are needed before a round can start. When either is missing, the one that was
    // made is closed by `continue` and the round is tried again after a pause.
    PipeHandle requests = CreatePipe(RIG_REQUEST_PIPE_NAME, PIPE_ACCESS_INBOUND);
    if (!replies || !requests) {
      Sleep(200);
      continue;
    }
    if (Connect(replies.get()) && Connect(requests.get())) {
      {
        std::lock_guard lock(replyMutex_);
        replyPipe_ = std::move(replies);
      }
      {
        // A driver that connects has no device in place.
        std::lock_guard lock(placedMutex_);
        placed_.clear();
      }
      // Raised before Publish, so connected() may be true while the topology is still on its way;
      // Republish and Reset are what wait for the devices.
      connected_ = true;
      {
        std::lock_guard lock(deskMutex_);
        Publish();
      }
      RigRequest request;
      // The size covers the header and the data after it, so a size equal to the header means no
      // data. The lower bound also keeps the subtraction below from wrapping round; a size outside
      // the bounds ends the connection.
      while (ReadExactly(requests.get(), &request, sizeof(request)) && request.size >= sizeof(request) &&
             request.size <= RIG_MAX_MESSAGE) {
        std::string data(request.size - sizeof(request), '\0');
        if (!data.empty() && !ReadExactly(requests.get(), data.data(), static_cast<DWORD>(data.size())))
          break;
        Handle(request, std::move(data));
      }
      {
        // Taking the pipe back first makes SendReply drop the answers of requests still ending.
        // WaitIdle then sees the last of them out before another driver connects, so no old answer
        // reaches a new connection.
        std::lock_guard lock(replyMutex_);
        replies = std::move(replyPipe_);
      }
      connected_ = false;
      CloseAll();
      WaitIdle();
    }
  }
}

// Keeps deskMutex_ during the wait, so the desk cannot change meanwhile. The wait can still end,
// because the driver's notes come in through Handle, which takes placedMutex_ and not deskMutex_.
bool RigRelay::Republish() {
  std::lock_guard lock(deskMutex_);
  Publish();
  return WaitPlaced(PluggedNumbers());
}

bool RigRelay::Reset(std::unique_ptr<RigDesk> desk) {
  std::lock_guard lock(deskMutex_);
  // A topology without children tells the driver that every device has left.
  SendReply(kRigTopology, 0, 0, 0, {});
  CloseAll();
  // The requests' threads use desk_ without deskMutex_, so they must have ended before the desk is
  // replaced.
  WaitIdle();
  // The old devices are gone before the new ones come: a new device of the
  // same name is then a new one to the system, too.
  const bool gone = WaitPlaced({});
  desk_ = std::move(desk);
  Publish();
  // The wait stands before `gone` so that it takes place even if the old devices were slow to
  // leave; the result is then still false. Both waits together may take twice kPlacingBound, 60
  // seconds.
  return WaitPlaced(PluggedNumbers()) && gone;
}

std::set<std::uint32_t> RigRelay::PluggedNumbers() const {
  std::set<std::uint32_t> numbers;
  for (const RigChild& child : desk_->PluggedDevices()) numbers.insert(child.device);
  return numbers;
}

// The sets must be equal: with 1 and 2 wanted, a leftover 3 keeps the wait going as much as a
// missing 2 does. An empty set waits for all devices to leave.
bool RigRelay::WaitPlaced(const std::set<std::uint32_t>& devices) {
  std::unique_lock lock(placedMutex_);
  return placedChanged_.wait_for(lock, kPlacingBound, [&] { return placed_ == devices; });
}

void RigRelay::Publish() {
  for (const RigDesk::Value& value : desk_->RegistryValues()) {
    // The query right is for the ClassGUID test below, the set right for the writes. A key that
    // cannot be created is passed over, and the other values are still written.
    HKEY created = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, value.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                        nullptr, &created, nullptr) != ERROR_SUCCESS)
      continue;
    const KeyHandle key(created);
    // A device instance key made before the system enumerates the device
    // must name its class, or the plug-and-play manager cannot open it.
    if (value.key.rfind(kUsbInstances, 0) == 0 &&
        std::count(value.key.begin() + std::strlen(kUsbInstances), value.key.end(), '\\') == 1 &&
        RegQueryValueExA(key.get(), "ClassGUID", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      RegSetValueExA(key.get(), "ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(kUsbClass),
                     sizeof(kUsbClass));
    // Comes after the default class, so a ClassGUID that the desk supplies itself replaces the
    // default.
    RegSetValueExA(key.get(), value.name.c_str(), 0, value.type,
                   reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
  }
  // The registry is complete before the driver hears of the devices, since the system may look up
  // their keys as soon as they appear. The children travel as raw structs, one after another.
  const std::vector<RigChild> children = desk_->PluggedDevices();
  SendReply(kRigTopology, 0, 0, 0,
            std::string(reinterpret_cast<const char*>(children.data()), children.size() * sizeof(RigChild)));
}

void RigRelay::SendReply(std::uint32_t type, std::uint32_t id, std::int32_t status, std::uint32_t information,
                         const std::string& data) {
  if (trace_)
    std::fprintf(stderr, "rig: reply %u id %u status %08x info %u\n", type, id, status, information);
  // Header and data go into one buffer and out in one write under replyMutex_, so replies from
  // several threads cannot mix. The size includes the header: 5 bytes of data give
  // sizeof(RigReply) + 5. Without a pipe the reply is dropped.
  std::string message(sizeof(RigReply), '\0');
  RigReply reply{};
  reply.size = static_cast<std::uint32_t>(sizeof(RigReply) + data.size());
  reply.type = type;
  reply.id = id;
  reply.status = status;
  reply.information = information;
  std::memcpy(message.data(), &reply, sizeof(reply));
  message += data;
  std::lock_guard lock(replyMutex_);
  DWORD written = 0;
  if (replyPipe_)
    WriteFile(replyPipe_.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
}

void RigRelay::Handle(RigRequest request, std::string data) {
  if (trace_)
    std::fprintf(stderr,
                 "rig: request %u id %u file %u device %u part %u access %u code %08x out %u in %zu\n",
                 request.type, request.id, request.file, request.device, request.part, request.access,
                 request.code, request.outSize, data.size());
  if (request.type == kRigCancel) {
    std::lock_guard lock(filesMutex_);
    const auto read = reads_.find(request.id);
    if (read == reads_.end()) return;
    // The mark is set before CancelIo wakes the file's reads, so the read meant here finds it and
    // stops, while others on the same file carry on. A cancel for a read that has already ended
    // finds no entry and does nothing. The cancel itself gets no reply; the read's own answer
    // serves.
    cancelledReads_.insert(request.id);
    const auto file = files_.find(read->second);
    if (file != files_.end()) desk_->machine().machine().CancelIo(file->second);
    return;
  }
  if (request.type == kRigStarted || request.type == kRigStopped) {
    std::lock_guard lock(placedMutex_);
    if (request.type == kRigStarted)
      placed_.insert(request.device);
    else
      placed_.erase(request.device);
    // Wakes WaitPlaced, which compares the whole set again after each note.
    placedChanged_.notify_all();
    return;
  }
  if (request.type == kRigClose) {
    platform::Handle handle = platform::kInvalidHandle;
    {
      std::lock_guard lock(filesMutex_);
      const auto file = files_.find(request.file);
      if (file == files_.end()) return;
      handle = file->second;
      // Taken out of the map before the handle is closed, so a request that looks the file up from
      // now on gets the invalid handle and not one that is going away.
      files_.erase(file);
    }
    desk_->machine().machine().CloseHandle(handle);
    return;
  }
  if (request.type == kRigOpen) {
    // Opens are quick and run here, in order: a request on the file that
    // follows finds it open (Wine may send it before the open completed).
    Run(request, data);
    return;
  }
  std::lock_guard lock(filesMutex_);
  JoinEnded();
  ++running_;
  // Entered before the thread starts, so a cancel that follows at once finds the read.
  if (request.type == kRigRead) reads_[request.id] = request.file;
  // A list keeps its elements in place, so the reference the thread holds stays good while others
  // are added or erased. filesMutex_ is held until the thread object is stored, and the thread
  // needs it to set `ended`, so JoinEnded cannot meet a half-made worker.
  Worker& worker = workers_.emplace_back();
  worker.thread = platform::Thread("rig request", [this, &worker, request, data = std::move(data)] {
    Run(request, data);
    std::lock_guard lock(filesMutex_);
    reads_.erase(request.id);
    cancelledReads_.erase(request.id);
    worker.ended = true;
    if (--running_ == 0) idle_.notify_all();
  });
}

// Joining with filesMutex_ held cannot deadlock: `ended` is set under that mutex as the thread's
// last use of it, so a worker seen as ended no longer needs it.
void RigRelay::JoinEnded() {
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (!worker->ended) {
      ++worker;
      continue;
    }
    worker->thread.join();
    worker = workers_.erase(worker);
  }
}

bool RigRelay::ReadCancelled(std::uint32_t id) {
  std::lock_guard lock(filesMutex_);
  return cancelledReads_.count(id) != 0;
}

void RigRelay::Run(const RigRequest& request, const std::string& data) {
  platform::Machine& machine = desk_->machine().machine();
  if (request.type == kRigOpen) {
    // An empty path means the desk has nothing to open for this device and part; it is answered as
    // a file not found without asking the machine.
    const std::string path = desk_->PathOf(request.device, request.part);
    std::uint32_t access = 0;
    if (request.access & kRigAccessRead) access |= platform::kGenericRead;
    if (request.access & kRigAccessWrite) access |= platform::kGenericWrite;
    const platform::Handle handle =
        path.empty() ? platform::kInvalidHandle
                     : machine.CreateFile(path, access, platform::kShareRead | platform::kShareWrite,
                                          platform::Machine::kOpenOverlapped);
    if (handle == platform::kInvalidHandle) {
      SendReply(kRigComplete, request.id,
                OpenStatus(path.empty() ? platform::kErrorFileNotFound : machine.LastError()), 0, {});
      return;
    }
    {
      std::lock_guard lock(filesMutex_);
      // Stored before the reply, so the driver cannot learn of the success before the file can be
      // found.
      files_[request.file] = handle;
    }
    SendReply(kRigComplete, request.id, kStatusSuccess, 0, {});
    return;
  }
  platform::Handle handle = platform::kInvalidHandle;
  {
    std::lock_guard lock(filesMutex_);
    const auto file = files_.find(request.file);
    if (file != files_.end()) handle = file->second;
  }
  switch (request.type) {
    case kRigRead: {
      std::string bytes(request.outSize, '\0');
      std::uint32_t got = 0;
      // Starting as cancelled gives the right answer when the cancel came before the first slice
      // and the loop body never runs.
      platform::ReadResult result = platform::ReadResult::kCancelled;
      while (!ReadCancelled(request.id)) {
        result = machine.ReadFile(handle, bytes.data(), request.outSize, got, kReadSliceMs);
        if (result == platform::ReadResult::kTimedOut) continue;
        // A cancel meant for this read ends it; one for the file's other
        // requests does not.
        if (result != platform::ReadResult::kCancelled) break;
      }
      if (result == platform::ReadResult::kOk) {
        bytes.resize(got);
        SendReply(kRigComplete, request.id, kStatusSuccess, got, bytes);
      } else {
        // A read cancelled after an empty slice leaves the loop with kTimedOut, so everything but
        // kFailed is reported as cancelled.
        SendReply(kRigComplete, request.id,
                  result == platform::ReadResult::kFailed ? kStatusDeviceNotConnected : kStatusCancelled, 0,
                  {});
      }
      return;
    }
    case kRigWrite: {
      std::uint32_t written = 0;
      const bool ok =
          machine.WriteFile(handle, data.data(), static_cast<std::uint32_t>(data.size()), written);
      SendReply(kRigComplete, request.id, ok ? kStatusSuccess : kStatusDeviceNotConnected, written, {});
      return;
    }
    case kRigControl: {
      // One buffer serves for input and output and must hold the larger: 8 bytes in and 64 out
      // make 64, the rest filled with zeros. Afterwards it is cut to what was returned, or to
      // nothing on failure.
      std::string buffer = data;
      buffer.resize(std::max<std::size_t>(data.size(), request.outSize));
      std::uint32_t returned = 0;
      const bool ok =
          machine.DeviceIoControl(handle, request.code, buffer.data(),
                                  static_cast<std::uint32_t>(data.size()), request.outSize, returned);
      buffer.resize(ok ? returned : 0);
      SendReply(kRigComplete, request.id, ok ? kStatusSuccess : kStatusUnsuccessful, ok ? returned : 0,
                buffer);
      return;
    }
    default:
      SendReply(kRigComplete, request.id, kStatusUnsuccessful, 0, {});
  }
}

// The map is emptied under the lock and the handles are closed outside it, because reads that wake
// up take filesMutex_ in ReadCancelled. CancelIo alone would not end them: they carry no cancel
// mark and would try another slice.
void RigRelay::CloseAll() {
  std::map<std::uint32_t, platform::Handle> files;
  {
    std::lock_guard lock(filesMutex_);
    files.swap(files_);
  }
  for (const auto& [number, handle] : files) {
    desk_->machine().machine().CancelIo(handle);
    desk_->machine().machine().CloseHandle(handle);
  }
}

// The last thread notifies while it holds filesMutex_ and has set its `ended` by then, so
// JoinEnded leaves no worker behind.
void RigRelay::WaitIdle() {
  std::unique_lock lock(filesMutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
  JoinEnded();
}

}  // namespace zentrel::rig
