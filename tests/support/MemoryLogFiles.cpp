#include "tests/support/MemoryLogFiles.h"

#include <utility>

namespace zentrel::testing {

eventlog::ReadOutcome MemoryLogFiles::ReadWhole(const std::string& path, std::string& bytes) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end()) return eventlog::ReadOutcome::kNotFound;
  bytes = found->second;
  return eventlog::ReadOutcome::kOk;
}

bool MemoryLogFiles::WriteWhole(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::string(bytes);
  return true;
}

bool MemoryLogFiles::Replace(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(from);
  if (found == files_.end()) return false;
  files_[to] = std::move(found->second);
  files_.erase(from);
  return true;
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
