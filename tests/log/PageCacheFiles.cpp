/*
 * Keeps a folder in memory twice: as the program sees it and as the disk may hold it after a
 * crash. Names map to file ids, and a file carries its cached bytes beside those last flushed.
 * Changes go through Record to Apply, which updates the program's view at once and queues created
 * and removed names as pending. A replace makes the names durable but not the bytes; that takes a
 * flush. ForEachCrashState combines pending names with unflushed bytes into the folders a crash
 * could leave.
 */
#include "tests/log/PageCacheFiles.h"

#include <algorithm>
#include <set>
#include <utility>

namespace zentrel::testing {
namespace {

using eventlog::FileError;

constexpr std::size_t kPageBytes = 4096;

}  // namespace

// For a rename, `path` is the old name and `target` the one taken over. A write's size is what
// took effect: 100 bytes cut short by a full disk show as 50.
std::string PageCacheFiles::Change::Describe() const {
  switch (kind) {
    case Kind::kWrite:
      return (truncate ? "write whole " : "write in place ") + path + " (" + std::to_string(bytes.size()) +
             " bytes at " + std::to_string(offset) + ")";
    case Kind::kFlush:
      return "flush " + path;
    case Kind::kRename:
      return "replace " + target + " with " + path;
    case Kind::kRemove:
      return "remove " + path;
  }
  return "?";
}

PageCacheFiles::PageCacheFiles(const Folder& onDisk) {
  for (const auto& [name, bytes] : onDisk) {
    files_[nextFile_] = File{bytes, bytes};
    names_[name] = namesOnDisk_[name] = nextFile_++;
  }
}

FileError PageCacheFiles::ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  bytes.clear();
  const auto found = names_.find(path);
  if (found == names_.end()) return FileError::kNotFound;
  const std::string& file = files_.at(found->second).cached;
  // The min keeps the start from wrapping below zero: a limit of 4 on a 10-byte file reads from 6,
  // a limit of 64 reads from 0.
  bytes = file.substr(file.size() - std::min(file.size(), maxBytes));
  return FileError::kNone;
}

FileError PageCacheFiles::WriteWhole(const std::string& path, std::string_view bytes) {
  const bool diskFull = fault == Fault::kWholeWriteDiskFull;
  // A write that hits the full disk is still recorded, since it has already cut the old contents
  // and left half of the new ones.
  Record({Change::Kind::kWrite,
          path,
          {},
          true,
          0,
          std::string(diskFull ? bytes.substr(0, bytes.size() / 2) : bytes)});
  return diskFull ? FileError::kDiskFull : FileError::kNone;
}

FileError PageCacheFiles::WriteTail(const std::string& path, std::uint64_t expectedSize,
                                    std::string_view expectedEnd, std::uint64_t offset,
                                    std::string_view bytes) {
  const auto found = names_.find(path);
  if (found == names_.end()) return FileError::kNotFound;
  const std::string& file = files_.at(found->second).cached;
  // Checked against the cached bytes, not the flushed ones. An offset equal to the size is allowed
  // and appends; a mismatch changes nothing.
  if (file.size() != expectedSize || offset > file.size() || !std::string_view(file).ends_with(expectedEnd))
    return FileError::kOther;
  const bool diskFull = fault == Fault::kTailWriteDiskFull;
  Record({Change::Kind::kWrite,
          path,
          {},
          false,
          offset,
          std::string(diskFull ? bytes.substr(0, bytes.size() / 2) : bytes)});
  return diskFull ? FileError::kDiskFull : FileError::kNone;
}

FileError PageCacheFiles::Flush(const std::string& path) {
  // A failed flush records nothing, so the bytes stay unflushed and the crash states still include
  // their loss.
  if (fault == Fault::kFlushFails) return FileError::kOther;
  if (names_.count(path) == 0) return FileError::kNotFound;
  Record({Change::Kind::kFlush, path, {}, false, 0, {}});
  return FileError::kNone;
}

FileError PageCacheFiles::Replace(const std::string& from, const std::string& to) {
  if (fault == Fault::kReplaceInUse) return FileError::kInUse;
  if (names_.count(from) == 0) return FileError::kNotFound;
  Record({Change::Kind::kRename, from, to, false, 0, {}});
  return FileError::kNone;
}

bool PageCacheFiles::Remove(const std::string& path) {
  if (names_.count(path) == 0) return false;
  Record({Change::Kind::kRemove, path, {}, false, 0, {}});
  return true;
}

bool PageCacheFiles::Exists(const std::string& path) {
  return names_.count(path) != 0;
}

void PageCacheFiles::Record(Change change) {
  // Applied before the move, which would leave `change` without its path and bytes.
  Apply(change);
  changes_.push_back(std::move(change));
}

void PageCacheFiles::Apply(const Change& change) {
  switch (change.kind) {
    case Change::Kind::kWrite: {
      const auto found = names_.find(change.path);
      std::size_t id = 0;
      if (found != names_.end()) {
        id = found->second;
      } else {
        id = nextFile_++;
        files_[id] = File{};
        // The new name is visible now but stays pending, so a crash can lose the file even after
        // its bytes were flushed.
        pendingNames_.push_back({NameChange::Kind::kLink, change.path, {}, id});
        ApplyName(pendingNames_.back(), names_);
      }
      File& file = files_.at(id);
      if (change.truncate) {
        file.cached.clear();
        // Stays set until a flush, even through later writes in place. `onDisk` is kept, because a
        // crash may still bring the old contents back.
        file.zeroed = true;
      }
      const auto offset = static_cast<std::size_t>(change.offset);
      if (file.cached.size() < offset) file.cached.resize(offset, '\0');
      // Replaces everything from the offset to the end, so the file may shrink: 2 bytes written at
      // 6 in a 10-byte file leave 8.
      file.cached.replace(offset, std::string::npos, change.bytes);
      file.unflushed = true;
      break;
    }
    case Change::Kind::kFlush: {
      File& file = files_.at(names_.at(change.path));
      file.onDisk = file.cached;
      file.unflushed = file.zeroed = false;
      break;
    }
    case Change::Kind::kRename:
      // Written through: the disk has every name the program sees.
      ApplyName({NameChange::Kind::kRename, change.path, change.target, 0}, names_);
      // Only names become durable here. A file renamed without a flush keeps its unflushed mark,
      // so a crash can show the new name over missing bytes.
      namesOnDisk_ = names_;
      pendingNames_.clear();
      break;
    case Change::Kind::kRemove:
      pendingNames_.push_back({NameChange::Kind::kUnlink, change.path, {}, 0});
      ApplyName(pendingNames_.back(), names_);
      break;
  }
  ForgetUnreachableFiles();
}

// Works on whichever map it is given: the program's names, or a copy of the disk's names onto
// which pending changes are replayed. A rename takes its file id from the map, not from
// `change.file`.
void PageCacheFiles::ApplyName(const NameChange& change, Names& names) {
  switch (change.kind) {
    case NameChange::Kind::kLink:
      names[change.name] = change.file;
      break;
    case NameChange::Kind::kUnlink:
      names.erase(change.name);
      break;
    case NameChange::Kind::kRename: {
      const auto found = names.find(change.name);
      if (found == names.end()) break;
      const std::size_t file = found->second;
      names.erase(found);
      names[change.target] = file;
      break;
    }
  }
}

// A file no name can reach, now or after a crash, is gone for good.
void PageCacheFiles::ForgetUnreachableFiles() {
  std::set<std::size_t> reachable;
  for (const auto& [name, file] : names_) reachable.insert(file);
  // Replays the pending changes one at a time, since a file created and then removed is reachable
  // only between the two. ForEachCrashState looks up files at these same steps and would throw if
  // one had been dropped.
  Names names = namesOnDisk_;
  for (const auto& [name, file] : names) reachable.insert(file);
  for (const NameChange& change : pendingNames_) {
    ApplyName(change, names);
    for (const auto& [name, file] : names) reachable.insert(file);
  }
  for (auto it = files_.begin(); it != files_.end();) {
    it = reachable.count(it->first) ? std::next(it) : files_.erase(it);
  }
}

Folder PageCacheFiles::Visible() const {
  Folder folder;
  for (const auto& [name, file] : names_) folder[name] = files_.at(file).cached;
  return folder;
}

std::vector<std::pair<std::string, std::string>> PageCacheFiles::DiskContents(const File& file) const {
  std::vector<std::pair<std::string, std::string>> contents;
  if (!file.unflushed) {
    contents.emplace_back(file.onDisk, "on disk");
    return contents;
  }
  std::set<std::size_t> seen;  // hashes of the contents listed
  const auto add = [&](std::string bytes, std::string how) {
    if (seen.insert(std::hash<std::string>{}(bytes)).second)
      contents.emplace_back(std::move(bytes), std::move(how));
  };
  add(file.onDisk, "none of its unflushed bytes");
  const std::string& cached = file.cached;
  // What the disk reads where the cache's bytes did not reach it.
  const auto under = [&](std::size_t from, std::size_t to) {
    // Starts as zeros. Old disk bytes are laid over them unless the file was truncated since its
    // last flush.
    std::string bytes(to - from, '\0');
    if (!file.zeroed) {
      for (std::size_t i = from; i < std::min(to, file.onDisk.size()); ++i) bytes[i - from] = file.onDisk[i];
    }
    return bytes;
  };
  const std::size_t pages = (cached.size() + kPageBytes - 1) / kPageBytes;
  // Cached bytes reach the disk as a prefix of whole pages, the last one possibly partial: 9000
  // bytes give prefixes of 0, 4096, 8192 and 9000.
  for (std::size_t page = 0; page <= pages; ++page) {
    const std::size_t reached = std::min(page * kPageBytes, cached.size());
    // The size may or may not have reached the disk. If 5000 flushed bytes grew in place to 9000
    // and one page arrived, the file is 5000 long with old bytes after 4096, or 9000 long with
    // zeros from 5000.
    const std::size_t sizes[] = {std::max(reached, file.zeroed ? 0 : file.onDisk.size()), cached.size()};
    for (const std::size_t size : sizes) {
      if (size < reached) continue;
      add(cached.substr(0, reached) + under(reached, size),
          "its first " + std::to_string(reached) + " of " + std::to_string(cached.size()) +
              " cached bytes, size " + std::to_string(size));
    }
  }
  return contents;
}

// Returns the number of distinct states visited. `visit` must not change this object, whose
// pending names are being walked.
std::size_t PageCacheFiles::ForEachCrashState(
    const std::function<void(const Folder& state, const std::string& how)>& visit) const {
  std::map<std::size_t, std::vector<std::pair<std::string, std::string>>> contents;
  for (const auto& [id, file] : files_) contents[id] = DiskContents(file);
  std::set<std::size_t> seen;  // hashes of the states visited
  std::size_t visited = 0;
  Names names = namesOnDisk_;
  // Pending names take effect in order, so each round has a prefix of them, from none to all.
  for (std::size_t applied = 0;; ++applied) {
    // Every combination of the contents of the files these names reach.
    std::vector<std::pair<std::string, std::size_t>> entries(names.begin(), names.end());
    std::vector<std::size_t> choice(entries.size(), 0);
    for (;;) {
      Folder state;
      std::string how =
          std::to_string(applied) + " of " + std::to_string(pendingNames_.size()) + " unflushed name changes";
      std::size_t key = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [bytes, fileHow] = contents.at(entries[i].second)[choice[i]];
        state[entries[i].first] = bytes;
        how += "; " + entries[i].first + ": " + fileHow;
        // Multiplying between hashes makes position count, so two files with swapped contents give
        // a different key.
        key = key * 1000003 + std::hash<std::string>{}(entries[i].first);
        key = key * 1000003 + std::hash<std::string>{}(bytes);
      }
      // The same folder can arise by several routes; it is visited once, described by the first.
      if (seen.insert(key).second) {
        visit(state, how);
        ++visited;
      }
      // Counts like an odometer: a choice that runs out returns to 0 and carries into the next.
      // Files with 3 and 2 contents give 6 rounds; an empty folder gives one.
      std::size_t i = 0;
      while (i < entries.size() && ++choice[i] == contents.at(entries[i].second).size()) choice[i++] = 0;
      if (i == entries.size()) break;
    }
    if (applied == pendingNames_.size()) break;
    ApplyName(pendingNames_[applied], names);
  }
  return visited;
}

}  // namespace zentrel::testing
