#include "log/EventLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "log/LogFileWriter.h"
#include "log/LogFormat.h"
#include "log/LogLines.h"
#include "log/RepeatCounter.h"
#include "log/SaveBackoff.h"
#include "platform/Sync.h"

namespace zentrel {
namespace {

using eventlog::FileError;
using eventlog::LogLines;
using eventlog::SaveResult;

// How many leading bytes two lines share.
std::size_t CommonLength(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
}

// How a message changed the lines: a repeat that only rewrote the last line
// from `unchangedBytes` on, or any other change.
struct Change {
  bool lastLineOnly = false;
  std::size_t previousSize = 0;    // the file image's size before the change
  std::size_t unchangedBytes = 0;  // leading bytes of the image the change kept
  std::string previousLastLine;    // the last line it replaced, with its line end
};

class EventLog {
 public:
  void Open();
  bool IsOpen();
  void Write(std::string_view message);
  void Close();
  LogSaveState SaveState();
  void SetListener(std::function<void()> onChange);
  void Reset(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock,
             eventlog::SteadyClock steadyClock);
  void ContinueRepeatRun(std::uint32_t repeatCount);
  void SetObserver(std::function<void(std::string_view)> observer);

 private:
  template <typename Update>
  void Locked(Update update);
  void AddLine(std::string_view message);
  void RecoverTempFile();
  SaveResult LoadExisting();
  bool TrimToFit(std::size_t cost);
  void SaveIfDue();
  void SaveNow();
  void Record(const SaveResult& result);

  platform::Mutex mutex_{"log"};  // guards everything below and the files
  eventlog::LogFileSystem* fileSystem_ = &eventlog::SystemLogFileSystem();
  eventlog::LogClock clock_ = eventlog::SystemLocalTime;
  eventlog::SteadyClock steadyClock_ = eventlog::SystemSteadyTime;
  bool open_ = false;
  // The existing log could not be read yet: nothing is saved until it can.
  bool loadPending_ = false;
  // The lines differ from what the file holds (a save failed or was held back).
  bool unsaved_ = false;
  LogLines lines_;
  eventlog::RepeatCounter repeats_;
  eventlog::SaveBackoff backoff_;
  LogSaveState saveState_;
  std::function<void()> listener_;
  std::function<void(std::string_view)> observer_;
  bool saveStateChanged_ = false;  // not yet told to the listener
  // How the last message changed the lines, the line it made and that
  // line's message text: their buffers are kept from message to message.
  Change change_;
  std::string line_;
  std::string text_;
  // Logged after the session's first message: what the start did with a
  // damaged leftover.
  std::string startNote_;
};

// Runs `update` under the lock; then, once the lock is released, tells the
// listener if the save state changed.
template <typename Update>
void EventLog::Locked(Update update) {
  std::function<void()> notice;
  {
    std::lock_guard lock(mutex_);
    update();
    if (std::exchange(saveStateChanged_, false)) notice = listener_;
  }
  if (notice) notice();
}

void EventLog::Open() {
  Locked([this] {
    if (open_) return;
    open_ = true;
    lines_.Clear();
    repeats_ = {};
    unsaved_ = false;
    backoff_.Succeeded();
    saveState_ = {};
    // Until the existing log has been read, nothing may replace it.
    loadPending_ = true;
    startNote_.clear();
    RecoverTempFile();
    const SaveResult loaded = LoadExisting();
    loadPending_ = !loaded.Saved();
    if (loadPending_) Record(loaded);
  });
}

bool EventLog::IsOpen() {
  std::lock_guard lock(mutex_);
  return open_;
}

void EventLog::Write(std::string_view message) {
  Locked([this, message] {
    if (!open_) return;
    AddLine(message);
    if (!startNote_.empty()) {
      AddLine(std::exchange(startNote_, {}));
      change_.lastLineOnly = false;
    }
    // The file holds the previous lines only when nothing was left unsaved.
    if (unsaved_) change_.lastLineOnly = false;
    unsaved_ = true;
    SaveIfDue();
    if (observer_) observer_(message);
  });
}

void EventLog::SetObserver(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Logs `message` in the lines: a new line, or the newest line counted once
// more. Tells how that changed the file image in `change_`.
void EventLog::AddLine(std::string_view message) {
  const std::uint32_t count = repeats_.Count(message);
  change_.lastLineOnly = false;
  change_.previousSize = lines_.ByteCount();
  change_.unchangedBytes = 0;
  change_.previousLastLine.clear();
  // A repeat replaces the previous line and keeps its timestamp. That line is
  // always the newest: trimming only ever drops the oldest.
  line_.clear();
  if (count == 1) {
    eventlog::AppendPrefix(clock_(), line_);
  } else {
    line_.assign(lines_.Newest().substr(0, eventlog::kPrefixLength));
  }
  text_.clear();
  eventlog::AppendMessage(message, count, text_);
  eventlog::AppendScrambled(text_, eventlog::ScrambleKey(line_), line_);
  if (count > 1) {
    const std::string_view previous = lines_.Newest();
    change_.lastLineOnly = line_.size() >= previous.size();
    change_.unchangedBytes = change_.previousSize - previous.size() - 2 + CommonLength(previous, line_);
    change_.previousLastLine.assign(previous).append("\r\n");
    lines_.RemoveNewest();
  }
  if (TrimToFit(line_.size() + 2)) change_.lastLineOnly = false;
  lines_.Append(line_);
}

void EventLog::Close() {
  Locked([this] {
    if (!open_) return;
    listener_ = nullptr;
    if (unsaved_) {
      TrimToFit(0);
      change_.lastLineOnly = false;
      SaveNow();
    }
    open_ = false;
    startNote_.clear();
    lines_.Clear();
    repeats_ = {};
  });
}

LogSaveState EventLog::SaveState() {
  std::lock_guard lock(mutex_);
  return saveState_;
}

void EventLog::SetListener(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(onChange);
}

void EventLog::Reset(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock,
                     eventlog::SteadyClock steadyClock) {
  std::lock_guard lock(mutex_);
  observer_ = nullptr;
  fileSystem_ = &fileSystem;
  clock_ = std::move(clock);
  steadyClock_ = std::move(steadyClock);
  open_ = loadPending_ = unsaved_ = saveStateChanged_ = false;
  startNote_.clear();
  lines_.Clear();
  repeats_ = {};
  backoff_.Succeeded();
  saveState_ = {};
  listener_ = nullptr;
}

void EventLog::ContinueRepeatRun(std::uint32_t repeatCount) {
  std::lock_guard lock(mutex_);
  repeats_.ContinueRun(repeatCount);
}

void EventLog::RecoverTempFile() {
  if (!fileSystem_->Exists(kLogTempFileName)) return;
  if (fileSystem_->Exists(kLogFileName)) {
    // The log is the last whole save; the temporary file may be cut short.
    fileSystem_->Remove(kLogTempFileName);
    return;
  }
  // The first save of a log stopped before its replace: the temporary file
  // is the only copy, but a power cut may have left it cut short or with
  // zeros where its data never reached the disk. A save never writes more
  // than the budget.
  std::string bytes;
  if (fileSystem_->ReadTail(kLogTempFileName, kLogBudgetBytes + 1, bytes) != FileError::kNone) return;
  const std::size_t whole = bytes.size() <= kLogBudgetBytes ? eventlog::WholeLogLinesLength(bytes) : 0;
  if (whole == bytes.size()) {
    if (fileSystem_->Flush(kLogTempFileName) == FileError::kNone)
      fileSystem_->Replace(kLogTempFileName, kLogFileName);
    return;
  }
  // Its whole lines are kept; the file itself is kept for whoever reads the
  // log, under a name that tells what it is.
  lines_.InsertOlder(LogLines::FromFileBytes(std::string_view(bytes).substr(0, whole)));
  unsaved_ = true;
  if (fileSystem_->Replace(kLogTempFileName, kLogSetAsideFileName) == FileError::kNone)
    startNote_ = kLogSetAsideLine;
}

// Puts the lines of the existing file that a save can keep before those in
// memory: they lie within its last kLogBudgetBytes bytes. One byte more is
// read; when the file has it, the bytes read do not begin the file.
SaveResult EventLog::LoadExisting() {
  SaveResult result{FileError::kNone, kLogFileName};
  try {
    std::string bytes;
    result.error = fileSystem_->ReadTail(kLogFileName, kLogBudgetBytes + 1, bytes);
    if (result.error == FileError::kNone) {
      lines_.InsertOlder(LogLines::FromFileTail(bytes, bytes.size() <= kLogBudgetBytes));
    }
  } catch (const std::bad_alloc&) {
    result.error = FileError::kOther;
  }
  if (result.error == FileError::kNotFound) result.error = FileError::kNone;
  return result;
}

// Drops the oldest lines until `cost` more bytes fit in the budget. True
// when it dropped any.
bool EventLog::TrimToFit(std::size_t cost) {
  bool dropped = false;
  while (!lines_.Empty() && lines_.ByteCount() + cost > kLogBudgetBytes) {
    lines_.RemoveOldest();
    dropped = true;
  }
  return dropped;
}

// After a failure, messages wait in memory until the back-off lets the next
// attempt through.
void EventLog::SaveIfDue() {
  if (backoff_.Due(steadyClock_())) SaveNow();
}

// Saves the lines: in place when `change_` rewrote only the last line, else
// whole.
void EventLog::SaveNow() {
  if (loadPending_) {
    const SaveResult loaded = LoadExisting();
    if (!loaded.Saved()) return Record(loaded);
    loadPending_ = false;
    TrimToFit(0);
    change_.lastLineOnly = false;
  }
  const SaveResult saved = change_.lastLineOnly
                               ? eventlog::SaveTail(*fileSystem_, lines_.FileImage(), change_.previousSize,
                                                    change_.unchangedBytes, change_.previousLastLine)
                               : eventlog::SaveWhole(*fileSystem_, lines_.FileImage());
  if (saved.Saved()) unsaved_ = false;
  Record(saved);
}

// Keeps the save state and the back-off up to date with an attempt's result.
void EventLog::Record(const SaveResult& result) {
  if (result.Saved()) {
    backoff_.Succeeded();
    if (saveState_.saving) return;
    saveState_ = {};
  } else {
    backoff_.Failed(steadyClock_());
    if (!saveState_.saving && saveState_.error == result.error && saveState_.file == result.file) return;
    if (saveState_.saving) saveState_.since = clock_();
    saveState_.saving = false;
    saveState_.error = result.error;
    saveState_.file = result.file;
  }
  saveStateChanged_ = true;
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
  WriteLogText(std::string_view(buffer, sizeof buffer));
}

void WriteLogText(std::string_view message) {
  // A %c of 0 would end the message there in a C string; keep it that way.
  message = message.substr(0, message.find('\0'));
  TheLog().Write(message.substr(0, eventlog::kMaxMessageLength));
}

void CloseLog() {
  TheLog().Close();
}

LogSaveState CurrentLogSaveState() {
  return TheLog().SaveState();
}

void SetLogSaveListener(std::function<void()> onChange) {
  TheLog().SetListener(std::move(onChange));
}

void ResetLogForTests(eventlog::LogFileSystem& fileSystem, eventlog::LogClock clock,
                      eventlog::SteadyClock steadyClock) {
  TheLog().Reset(fileSystem, std::move(clock), std::move(steadyClock));
}

void SetLogObserverForTests(std::function<void(std::string_view message)> observer) {
  TheLog().SetObserver(std::move(observer));
}

void ContinueRepeatRunForTests(std::uint32_t repeatCount) {
  TheLog().ContinueRepeatRun(repeatCount);
}

}  // namespace zentrel
