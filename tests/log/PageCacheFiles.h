// One folder of a disk behind a page cache, reached through the log's file
// operations: what the program reads is the cache, what survives a power cut
// is the disk. It answers the log as a file system would and records every
// change that reaches the cache; a second instance replays those changes and
// lists, after each, every state of the folder that a crash then may leave:
//
// - bytes written but not flushed reach the disk as any prefix of the file in
//   4 KiB steps, or not at all; the file's size may reach it with them or
//   without them (a created or truncated file then reads as zeros there);
// - a name change (a file created, renamed or removed) reaches the disk in
//   the order of the changes, whenever it likes, and may do so before the
//   data of the file it names;
// - a flushed file's bytes, and a replace (written through) with every name
//   change before it, are on the disk once the operation returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogFileSystem.h"

namespace zentrel::testing {

// File names and their bytes.
using Folder = std::map<std::string, std::string>;

class PageCacheFiles final : public eventlog::LogFileSystem {
 public:
  // One change that reached the cache. Reads change nothing.
  struct Change {
    enum class Kind { kWrite, kFlush, kRename, kRemove };
    Kind kind = Kind::kWrite;
    std::string path;
    std::string target;     // kRename: the new name
    bool truncate = false;  // kWrite: the file is created or truncated first
    std::uint64_t offset = 0;
    std::string bytes;  // kWrite
    std::string Describe() const;
  };

  // What the next operations of a kind meet until it is set back to kNone.
  enum class Fault {
    kNone,
    kWholeWriteDiskFull,  // half the bytes reach the cache, then the disk is full
    kFlushFails,          // the disk reports an error
    kReplaceInUse,        // another program holds the log
    kTailWriteDiskFull,   // half the bytes reach the cache, then the disk is full
  };
  Fault fault = Fault::kNone;

  // A folder whose files are all on the disk.
  explicit PageCacheFiles(const Folder& onDisk = {});

  eventlog::FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override;
  eventlog::FileError WriteWhole(const std::string& path, std::string_view bytes) override;
  eventlog::FileError WriteTail(const std::string& path, std::uint64_t expectedSize,
                                std::string_view expectedEnd, std::uint64_t offset,
                                std::string_view bytes) override;
  eventlog::FileError Flush(const std::string& path) override;
  eventlog::FileError Replace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;

  // Every change so far, in order.
  const std::vector<Change>& Changes() const { return changes_; }
  // Applies a change recorded by another instance, without recording it.
  void Replay(const Change& change) { Apply(change); }

  // What the program sees now.
  Folder Visible() const;
  // Calls `visit` once for every distinct state of the folder's disk that a
  // crash now may leave, with a description of how it came about. Returns
  // how many states it visited.
  std::size_t ForEachCrashState(
      const std::function<void(const Folder& state, const std::string& how)>& visit) const;

 private:
  struct File {
    std::string onDisk;
    std::string cached;
    bool unflushed = false;
    // Created or truncated since the disk last held it whole: where the
    // cache's bytes did not reach the disk, it reads zeros.
    bool zeroed = false;
  };
  // A name change that may not be on the disk yet.
  struct NameChange {
    enum class Kind { kLink, kUnlink, kRename } kind;
    std::string name;
    std::string target;   // kRename
    std::size_t file{0};  // kLink
  };
  using Names = std::map<std::string, std::size_t>;

  void Record(Change change);
  void Apply(const Change& change);
  static void ApplyName(const NameChange& change, Names& names);
  // The contents the disk may hold for `file`, each with how it came about.
  std::vector<std::pair<std::string, std::string>> DiskContents(const File& file) const;
  void ForgetUnreachableFiles();

  std::map<std::size_t, File> files_;
  std::size_t nextFile_ = 0;
  Names names_;        // what the program sees
  Names namesOnDisk_;  // what the disk holds for sure
  std::vector<NameChange> pendingNames_;
  std::vector<Change> changes_;
};

}  // namespace zentrel::testing
