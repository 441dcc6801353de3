#include "log/EventLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "log/LogFormat.h"
#include "log/LogLines.h"
#include "log/RepeatCounter.h"

namespace zentrel {
namespace {

using eventlog::LogLines;
using eventlog::ReadOutcome;

class EventLog {
 public:
  void Open();
  bool IsOpen();
  void Write(std::string_view message);
  void Close();
  void Reset(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock);

 private:
  void RecoverTempFile();
  bool LoadExisting();
  void TrimToFit(std::size_t cost);
  void Save();

  std::mutex mutex_;  // guards everything below and the files
  eventlog::LogFileSystem* fileSystem_ = &eventlog::SystemLogFileSystem();
  eventlog::LogClock clock_ = eventlog::SystemLocalTime;
  bool open_ = false;
  // The existing log could not be read yet: nothing is saved until it can.
  bool loadPending_ = false;
  // The lines differ from what the file holds (the last save failed or was held back).
  bool unsaved_ = false;
  LogLines lines_;
  eventlog::RepeatCounter repeats_;
};

void EventLog::Open() {
  std::lock_guard lock(mutex_);
  if (open_) return;
  open_ = true;
  lines_.Clear();
  repeats_ = {};
  unsaved_ = false;
  RecoverTempFile();
  loadPending_ = !LoadExisting();
}

bool EventLog::IsOpen() {
  std::lock_guard lock(mutex_);
  return open_;
}

void EventLog::Write(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  if (loadPending_) loadPending_ = !LoadExisting();

  const std::uint32_t count = repeats_.Count(message);
  // A repeat replaces the previous line and keeps its timestamp. That line is
  // always the newest: trimming only ever drops the oldest.
  std::string line = count == 1 ? eventlog::FormatPrefix(clock_())
                                : std::string(lines_.Newest().substr(0, eventlog::kPrefixLength));
  if (count > 1) lines_.RemoveNewest();
  eventlog::AppendScrambled(eventlog::ComposeMessage(message, count), eventlog::ScrambleKey(line), line);

  TrimToFit(line.size() + 2);
  lines_.Append(line);
  unsaved_ = true;
  Save();
}

void EventLog::Close() {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  if (unsaved_) {
    if (loadPending_) loadPending_ = !LoadExisting();
    TrimToFit(0);
    Save();
  }
  open_ = false;
  lines_.Clear();
  repeats_ = {};
}

void EventLog::Reset(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock) {
  std::lock_guard lock(mutex_);
  fileSystem_ = &fileSystem;
  clock_ = std::move(clock);
  open_ = loadPending_ = unsaved_ = false;
  lines_.Clear();
  repeats_ = {};
}

void EventLog::RecoverTempFile() {
  if (!fileSystem_->Exists(kLogTempFileName)) return;
  if (fileSystem_->Exists(kLogFileName)) {
    // The log is the last whole save; the temporary file may be cut short.
    fileSystem_->Remove(kLogTempFileName);
  } else {
    // A replace stopped after taking the old log away: the temporary file is
    // the newest copy.
    fileSystem_->Replace(kLogTempFileName, kLogFileName);
  }
}

// Puts the existing file's lines before those in memory. False when the file
// exists but cannot be read.
bool EventLog::LoadExisting() {
  std::string bytes;
  switch (fileSystem_->ReadWhole(kLogFileName, bytes)) {
    case ReadOutcome::kOk:
      lines_.InsertOlder(LogLines::FromFileBytes(bytes));
      return true;
    case ReadOutcome::kNotFound:
      return true;
    case ReadOutcome::kFailed:
      break;
  }
  return false;
}

// Drops the oldest lines until `cost` more bytes fit in the budget.
void EventLog::TrimToFit(std::size_t cost) {
  while (!lines_.Empty() && lines_.ByteCount() + cost > kLogBudgetBytes) lines_.RemoveOldest();
}

void EventLog::Save() {
  if (loadPending_) return;
  if (!fileSystem_->WriteWhole(kLogTempFileName, lines_.FileImage())) {
    fileSystem_->Remove(kLogTempFileName);
    return;
  }
  if (!fileSystem_->Replace(kLogTempFileName, kLogFileName)) {
    // Where the failed replace already took the old log away, the temporary
    // file is the only whole copy on disk: keep it for the next start.
    if (fileSystem_->Exists(kLogFileName)) fileSystem_->Remove(kLogTempFileName);
    return;
  }
  unsaved_ = false;
}

// Never destroyed: a worker thread may still log while the process exits.
EventLog& TheLog() {
  static EventLog& log = *new EventLog;
  return log;
}

}  // namespace

void OpenLog() {
  TheLog().Open();
}

bool IsLogOpen() {
  return TheLog().IsOpen();
}

void WriteLog(const char* format, ...) {
  char buffer[eventlog::kMessageBufferBytes];
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (formatted < 0) buffer[0] = '\0';
  // A %c of 0 would end the message there in a C string; keep it that way.
  const std::string_view message(buffer, std::strlen(buffer));
  TheLog().Write(message.substr(0, eventlog::kMaxMessageLength));
}

void CloseLog() {
  TheLog().Close();
}

void ResetLogForTests(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock) {
  TheLog().Reset(fileSystem, std::move(clock));
}

}  // namespace zentrel
