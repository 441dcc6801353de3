/*
 * Keeps each file as a string in a map under its path, with one mutex held through every public
 * call. BytesAt takes no lock and returns a view into the map, so its callers hold the mutex until
 * they are done with the view. Replace leaves the old target's buffer in the spare, and WriteWhole
 * hands it to the next new file.
 */
#include "tests/support/MemoryLogFiles.h"

#include <algorithm>
#include <utility>

namespace zentrel::testing {

eventlog::FileError MemoryLogFiles::ReadTail(const std::string& path, std::size_t maxBytes,
                                             std::string& bytes) {
  std::lock_guard lock(mutex_);
  bytes.clear();
  const auto found = files_.find(path);
  if (found == files_.end()) return eventlog::FileError::kNotFound;
  const std::string& file = found->second;
  // The smaller of the two sizes keeps the subtraction from wrapping: 10 bytes with a limit of 4
  // start at 6, with a limit of 50 at 0.
  bytes = file.substr(file.size() - std::min(file.size(), maxBytes));
  return eventlog::FileError::kNone;
}

std::string_view MemoryLogFiles::BytesAt(const std::string& path, std::uint64_t offset, std::size_t count,
                                         std::uint64_t& size) const {
  const auto found = files_.find(path);
  if (found == files_.end()) {
    size = 0;
    return {};
  }
  const std::string_view file = found->second;
  size = file.size();
  // substr throws for an offset past the end, so that case gives an empty view instead.
  return offset < file.size() ? file.substr(offset, count) : std::string_view();
}

std::string MemoryLogFiles::ReadAt(const std::string& path, std::uint64_t offset, std::size_t count,
                                   std::uint64_t& size) {
  std::lock_guard lock(mutex_);
  return std::string(BytesAt(path, offset, count, size));
}

bool MemoryLogFiles::HoldsAt(const std::string& path, std::uint64_t offset, std::string_view expected,
                             std::uint64_t& size) {
  std::lock_guard lock(mutex_);
  // A file that ends too early gives a shorter view, which compares unequal.
  return BytesAt(path, offset, expected.size(), size) == expected;
}

eventlog::FileError MemoryLogFiles::WriteWhole(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // A new file takes the buffer a replaced one left: the log is saved
  // whole, through a new temporary file, at every line once it is full.
  const auto [file, added] = files_.try_emplace(path);
  if (added) file->second.swap(spare_);
  file->second.assign(bytes);
  return eventlog::FileError::kNone;
}

eventlog::FileError MemoryLogFiles::WriteTail(const std::string& path, std::uint64_t expectedSize,
                                              std::string_view expectedEnd, std::uint64_t offset,
                                              std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end()) return eventlog::FileError::kNotFound;
  std::string& file = found->second;
  // All checks come before the change, so a refused write leaves the file as it was.
  if (file.size() != expectedSize || offset > file.size() || !std::string_view(file).ends_with(expectedEnd))
    return eventlog::FileError::kOther;
  // Everything from the offset on goes, so the file can shrink: 100 bytes, offset 90 and 4 new
  // bytes leave 94.
  file.replace(static_cast<std::size_t>(offset), std::string::npos, bytes);
  return eventlog::FileError::kNone;
}

eventlog::FileError MemoryLogFiles::Flush(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0 ? eventlog::FileError::kNone : eventlog::FileError::kNotFound;
}

eventlog::FileError MemoryLogFiles::Replace(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(from);
  if (found == files_.end()) return eventlog::FileError::kNotFound;
  // Adding the target to a std::map leaves the found iterator valid. After this swap it holds the
  // target's old bytes, or nothing for a new target.
  files_[to].swap(found->second);
  spare_.swap(found->second);
  files_.erase(found);
  return eventlog::FileError::kNone;
}

bool MemoryLogFiles::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.erase(path) != 0;
}

bool MemoryLogFiles::Exists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0;
}

}  // namespace zentrel::testing
