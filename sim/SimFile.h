// What a simulated device file is: the object behind a handle from
// CreateFile on the simulated machine (an autoloader pipe, a drive volume, a
// USB hub), as its driver serves it.
//
// Reads are requests the driver holds until it completes them, as on
// Windows: the machine waits for a request, and on a time-out or CancelIo
// asks the driver to cancel it; a driver may ignore that. A request the
// machine has given up stays with the driver, which may still complete it
// (the data then goes nowhere). Closing a handle drops the handle table's
// reference and tells the driver (Cleanup); it does not by itself end a read.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Machine.h"
#include "platform/Sync.h"

namespace zentrel::sim {

// One read request. The driver completes it once; the machine waits for it.
class SimRead {
 public:
  SimRead(std::uint32_t size, bool synchronous) : size_(size), synchronous_(synchronous) {}

  std::uint32_t size() const { return size_; }
  // Issued on a handle opened without the overlapped flag: no time-out, and
  // neither cancellation nor a close ends it.
  bool synchronous() const { return synchronous_; }

  // --- The driver ----------------------------------------------------------
  // kOk with the bytes (at most size()), kFailed or kCancelled. False when
  // the request was completed already.
  // `answers` tags the piece that completes a device's reply with the frame
  // it answers (0: none), for checkers that follow replies to their frames.
  bool Complete(platform::ReadResult result, std::string bytes = {}, std::uint64_t answers = 0) {
    std::lock_guard lock(mutex_);
    if (completed_) return false;
    completed_ = true;
    result_ = result;
    bytes_ = std::move(bytes);
    answers_ = answers;
    changed_.notify_all();
    return true;
  }

  // --- The machine ---------------------------------------------------------
  // Waits until the request is completed (true), `deadline` passes, or, when
  // `interruptible`, Interrupt() is called.
  bool Wait(platform::SteadyTime deadline, bool interruptible) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return completed_ || (interruptible && interrupted_); });
    return completed_;
  }
  // Waits without a deadline until the request is completed (true) or
  // Interrupt() is called.
  bool WaitUntilEnded() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return completed_ || interrupted_; });
    return completed_;
  }
  bool WaitForever() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return completed_; });
    return true;
  }
  // CancelIo from another thread: the waiting thread stops waiting for data.
  void Interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  bool interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
  }
  bool completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  platform::ReadResult result() const {
    std::lock_guard lock(mutex_);
    return result_;
  }
  // Copies the bytes, at most `size` of them, to `buffer`; how many.
  std::uint32_t CopyBytes(void* buffer, std::uint32_t size) const {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes_.size(), size));
    std::memcpy(buffer, bytes_.data(), count);
    return count;
  }
  std::uint64_t answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  const std::uint32_t size_;
  const bool synchronous_;
  mutable platform::Mutex mutex_{"read request", platform::LockPoint::kQuiet};
  platform::ConditionVariable changed_{"read request changed"};
  bool completed_ = false;
  bool interrupted_ = false;
  platform::ReadResult result_ = platform::ReadResult::kFailed;
  std::string bytes_;
  std::uint64_t answers_ = 0;
};

class SimFile {
 public:
  virtual ~SimFile() = default;

  // The device object behind the file: opens of the same pipe or volume share
  // it, and the machine checks their sharing modes against each other.
  virtual const void* Object() const { return this; }

  virtual bool Write(const void* /*data*/, std::uint32_t /*size*/, std::uint32_t& bytesWritten) {
    bytesWritten = 0;
    return false;
  }
  // Starts a read of up to `size` bytes. The driver keeps the request until
  // it completes it; a file that cannot be read completes it at once with
  // kFailed.
  virtual std::shared_ptr<SimRead> BeginRead(std::uint32_t size, bool synchronous) {
    auto read = std::make_shared<SimRead>(size, synchronous);
    read->Complete(platform::ReadResult::kFailed);
    return read;
  }
  // CancelIoEx on a handle of this file: the driver cancels the file's
  // overlapped reads (kCancelled), unless it ignores cancellations.
  virtual void CancelReads() {}
  // The file's handle was closed.
  virtual void Cleanup() {}
  // A read brought the piece tagged `answers` (SimRead::Complete) to the
  // program; called on the reading thread once the read has returned.
  virtual void Delivered(std::uint64_t /*answers*/) {}
  virtual bool IoControl(std::uint32_t /*code*/, void* /*buffer*/, std::uint32_t /*inSize*/,
                         std::uint32_t /*outSize*/, std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    return false;
  }
};

// A part of the simulated machine that owns device paths. CreateFile asks
// each provider in turn; the first that knows the path opens it.
class SimFileProvider {
 public:
  virtual ~SimFileProvider() = default;
  // Null when the path is not this provider's (`error` is left at
  // kErrorFileNotFound), or the device cannot be opened (unplugged:
  // kErrorFileNotFound; an access the device refuses: kErrorAccessDenied).
  virtual std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) = 0;
};

}  // namespace zentrel::sim
