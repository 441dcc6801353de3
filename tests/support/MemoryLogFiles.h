// The event log's files, in memory, so that tests can read back what was
// logged without touching the disk.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "log/LogFileSystem.h"
#include "platform/Sync.h"

namespace zentrel::testing {

class MemoryLogFiles final : public eventlog::LogFileSystem {
 public:
  eventlog::FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override;
  eventlog::FileError WriteWhole(const std::string& path, std::string_view bytes) override;
  eventlog::FileError WriteTail(const std::string& path, std::uint64_t expectedSize,
                                std::string_view expectedEnd, std::uint64_t offset,
                                std::string_view bytes) override;
  eventlog::FileError Flush(const std::string& path) override;
  eventlog::FileError Replace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;

  // `count` bytes of the file from `offset` (fewer past its end) and its
  // size (0 when it does not exist), for checks that need not copy it all.
  std::string ReadAt(const std::string& path, std::uint64_t offset, std::size_t count, std::uint64_t& size);
  // Whether the bytes of the file from `offset` (fewer past its end) are
  // `expected`, and its size (0 when it does not exist), without a copy.
  bool HoldsAt(const std::string& path, std::uint64_t offset, std::string_view expected, std::uint64_t& size);

 private:
  platform::Mutex mutex_{"log files", platform::LockPoint::kQuiet};
  std::map<std::string, std::string> files_;
  // With `mutex_` held: `count` bytes of the file from `offset` (fewer past
  // its end), and its size.
  std::string_view BytesAt(const std::string& path, std::uint64_t offset, std::size_t count,
                           std::uint64_t& size) const;

  std::string spare_;  // the buffer of a file replaced, for the next new file
};

}  // namespace zentrel::testing
