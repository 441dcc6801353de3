/*
 * Matches the pieces a simulated device sends with the reads waiting for them, and builds a pipe
 * with file handles on top. Begin and Push each add to one of two queues and then run Serve, which
 * pairs entries from the front until either queue is empty. All handles on a pipe share one Core
 * with the SimPipe. Its mutex guards the queue, the policy, the broken flag and the written data,
 * and each handle passes its own address as the owner of its reads.
 */
#include "sim/ReadQueue.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "sim/DevicePath.h"

namespace zentrel::sim {

using platform::ReadResult;

std::shared_ptr<SimRead> ReadQueue::Begin(std::uint32_t size, bool synchronous, const void* owner) {
  auto read = std::make_shared<SimRead>(size, synchronous);
  readers_.push_back({read, owner});
  Serve();
  return read;
}

void ReadQueue::Push(PipeRead read) {
  pieces_.push_back(std::move(read));
  Serve();
}

void ReadQueue::Serve() {
  while (!readers_.empty() && !pieces_.empty()) {
    Reader reader = std::move(readers_.front());
    readers_.pop_front();
    // A read completed elsewhere is dropped before a piece is taken, so the piece goes to the next
    // read still pending.
    if (reader.read->completed()) continue;
    PipeRead read = std::move(pieces_.front());
    pieces_.pop_front();
    // A piece longer than the read leaves its rest for the next read.
    if (read.kind == PipeRead::Kind::kPiece && read.bytes.size() > reader.read->size()) {
      // The rest is copied out before the resize below cuts it off, and goes to the front so that
      // the bytes stay in order. With a 10-byte piece and a read of 4, this read gets bytes 0 to 3
      // and the next one starts at byte 4. Both parts carry the same answers value.
      pieces_.push_front({PipeRead::Kind::kPiece, read.bytes.substr(reader.read->size()), read.answers});
      read.bytes.resize(reader.read->size());
    }
    switch (read.kind) {
      case PipeRead::Kind::kFail:
        reader.read->Complete(ReadResult::kFailed);
        break;
      case PipeRead::Kind::kEmpty:
        reader.read->Complete(ReadResult::kOk);
        break;
      case PipeRead::Kind::kPiece:
        reader.read->Complete(ReadResult::kOk, std::move(read.bytes), read.answers);
        break;
    }
  }
  // The loop ends when the pieces run out, so completed reads may still be queued; left there,
  // they would count in readers() and Waiting.
  std::erase_if(readers_, [](const Reader& reader) { return reader.read->completed(); });
}

void ReadQueue::End(const void* owner, ReadResult result) {
  for (const Reader& reader : readers_) {
    // Synchronous reads are passed over: a cancellation or a close leaves them queued until a
    // piece or FailAll completes them.
    if (reader.owner == owner && !reader.read->synchronous()) reader.read->Complete(result);
  }
  std::erase_if(readers_, [](const Reader& reader) { return reader.read->completed(); });
}

void ReadQueue::Cancel(const void* owner, CancelPolicy policy) {
  if (policy == CancelPolicy::kHonoured) End(owner, ReadResult::kCancelled);
}

void ReadQueue::Cleanup(const void* owner, CancelPolicy policy) {
  if (policy != CancelPolicy::kNever) End(owner, ReadResult::kFailed);
}

void ReadQueue::FailAll() {
  for (const Reader& reader : readers_) reader.read->Complete(ReadResult::kFailed);
  readers_.clear();
  pieces_.clear();
}

bool ReadQueue::Waiting(const void* owner) const {
  return std::any_of(readers_.begin(), readers_.end(),
                     [&](const Reader& reader) { return reader.owner == owner; });
}

// --- SimPipe ----------------------------------------------------------------------

struct SimPipe::Core {
  mutable platform::Mutex mutex{"pipe", platform::LockPoint::kQuiet};
  ReadQueue queue;
  ReadQueue::CancelPolicy policy = ReadQueue::CancelPolicy::kHonoured;
  bool broken = false;
  std::vector<std::string> written;
};

// One handle on the pipe.
class SimPipe::End final : public SimFile {
 public:
  explicit End(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Handles on the same pipe return the same pointer, because they share the Core.
  const void* Object() const override { return core_.get(); }

  bool Write(const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override {
    std::lock_guard lock(core_->mutex);
    bytesWritten = 0;
    if (core_->broken) return false;
    core_->written.emplace_back(static_cast<const char*>(data), size);
    bytesWritten = size;
    return true;
  }

  std::shared_ptr<SimRead> BeginRead(std::uint32_t size, bool synchronous) override {
    std::lock_guard lock(core_->mutex);
    if (core_->broken) return SimFile::BeginRead(size, synchronous);
    return core_->queue.Begin(size, synchronous, this);
  }

  void CancelReads() override {
    std::lock_guard lock(core_->mutex);
    core_->queue.Cancel(this, core_->policy);
  }

  void Cleanup() override {
    std::lock_guard lock(core_->mutex);
    core_->queue.Cleanup(this, core_->policy);
  }

 private:
  // Keeps the Core alive for a handle that outlasts its SimPipe; such a handle finds broken set,
  // and its writes return false.
  std::shared_ptr<Core> core_;
};

SimPipe::SimPipe(std::string path) : path_(std::move(path)), core_(std::make_shared<Core>()) {}

SimPipe::~SimPipe() {
  // No read is left waiting on a pipe that is gone.
  Break();
}

void SimPipe::Send(std::string piece) {
  std::lock_guard lock(core_->mutex);
  if (core_->broken) return;
  const bool empty = piece.empty();
  core_->queue.Push({empty ? PipeRead::Kind::kEmpty : PipeRead::Kind::kPiece, std::move(piece)});
}

void SimPipe::Break() {
  std::lock_guard lock(core_->mutex);
  // The flag is set and the queue emptied under one lock, so no read can slip into the queue in
  // between and be left waiting.
  core_->broken = true;
  core_->queue.FailAll();
}

void SimPipe::SetCancelPolicy(ReadQueue::CancelPolicy policy) {
  std::lock_guard lock(core_->mutex);
  core_->policy = policy;
}

std::vector<std::string> SimPipe::Written() const {
  std::lock_guard lock(core_->mutex);
  return core_->written;
}

int SimPipe::readsWaiting() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.readers();
}

std::shared_ptr<SimFile> SimPipe::Open(const std::string& path, std::uint32_t /*access*/, long& /*error*/) {
  if (!SameDevicePath(path, path_)) return nullptr;
  std::lock_guard lock(core_->mutex);
  if (core_->broken) return nullptr;
  return std::make_shared<End>(core_);
}

}  // namespace zentrel::sim
