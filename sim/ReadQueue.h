// The read side of a simulated pipe as its driver serves it: the pieces the
// device has sent and no read has taken yet, and the reads waiting for them,
// oldest first. Each piece goes whole to one read (a read shorter than the
// piece takes its beginning and leaves the rest for the next read). A read
// the machine has given up stays in the queue and may still take a piece,
// which is then lost, as on Windows.
//
// Not thread-safe: the owner's lock guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimFile.h"

namespace zentrel::sim {

// One read as the device gives it.
struct PipeRead {
  enum class Kind { kPiece, kFail, kEmpty };
  Kind kind = Kind::kPiece;
  std::string bytes;  // the piece's bytes (NULs allowed)
  // The frame whose reply this piece completes (see SimRead::Complete).
  std::uint64_t answers = 0;
};

class ReadQueue {
 public:
  // What the driver does with a cancellation or a close.
  enum class CancelPolicy {
    kHonoured,    // a cancelled read ends (kCancelled); a closed handle's reads fail
    kUntilClose,  // a cancellation is ignored; a close still fails the handle's reads
    kNever,       // neither ends a read
  };

  // Starts a read for the handle `owner`; it completes at once when a piece
  // is waiting.
  std::shared_ptr<SimRead> Begin(std::uint32_t size, bool synchronous, const void* owner);
  // The device sends `read`: it goes to the oldest waiting read, or waits.
  void Push(PipeRead read);
  // CancelIoEx on `owner`: ends its overlapped reads unless the policy says otherwise.
  void Cancel(const void* owner, CancelPolicy policy);
  // `owner` was closed.
  void Cleanup(const void* owner, CancelPolicy policy);
  // The device is gone: every read fails, what it sent is lost.
  void FailAll();

  bool Waiting(const void* owner) const;
  int readers() const { return static_cast<int>(readers_.size()); }

 private:
  struct Reader {
    std::shared_ptr<SimRead> read;
    const void* owner;
  };
  void Serve();
  void End(const void* owner, platform::ReadResult result);

  std::deque<Reader> readers_;
  std::deque<PipeRead> pieces_;
};

// A message pipe at one path, for tests of the machine services and of
// code that reads a pipe: each Send is one piece (a zero-length one is an
// empty read), and what is written to the pipe is kept. Thread-safe.
class SimPipe final : public SimFileProvider {
 public:
  explicit SimPipe(std::string path);
  ~SimPipe() override;
  SimPipe(const SimPipe&) = delete;
  SimPipe& operator=(const SimPipe&) = delete;

  void Send(std::string piece);
  // The far end goes: reads and writes fail, the path no longer opens.
  void Break();
  void SetCancelPolicy(ReadQueue::CancelPolicy policy);
  std::vector<std::string> Written() const;
  int readsWaiting() const;
  const std::string& path() const { return path_; }

  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) override;

 private:
  struct Core;
  class End;
  const std::string path_;
  std::shared_ptr<Core> core_;
};

}  // namespace zentrel::sim
