#include "tests/simulation/Checker.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <utility>

#include "app/OperatorCall.h"
#include "discovery/DiscoveryLock.h"
#include "discovery/WorkflowHold.h"
#include "link/SendCommand.h"
#include "platform/Machine.h"
#include "platform/Types.h"
#include "sim/scheduler/CostCentre.h"
#include "state/OperatorTexts.h"
#include "tests/support/FinalStatuses.h"

namespace zentrel::simulation {
namespace {

constexpr std::int64_t kWindowBoundMs = 1000;
constexpr std::int64_t kQuitLoopBoundMs = 1000;
// A read may begin this long after its frame's bound: the reader's own
// cancellation and a little scheduling.
constexpr std::int64_t kReadSlackMs = 2 * platform::Machine::kCancelGraceMs + 100;
// Frames older than this are forgotten.
constexpr std::int64_t kFrameMemoryMs = 10 * 60 * 1000;

const char* const kLateReplyLabel = "Late reply discarded: ";

// The log lines that report a step, an outcome or a failure to the operator.
bool ReportsToTheOperator(std::string_view line) {
  static const OperatorText kTexts[] = {
      texts::kInitializing, texts::kNoDeviceFound, texts::kReady,         texts::kDeviceError,
      texts::kTrayOutError, texts::kTrayInError,   texts::kLoadError,     texts::kUnloadError,
      texts::kRejectError,  texts::kLoadSuccess,   texts::kUnloadSuccess, texts::kRejectSuccess,
      texts::kLoaderEmpty,  texts::kNoDiscInTray,  texts::kDeviceRemoved,
  };
  for (const OperatorText& text : kTexts) {
    if (line == text.line) return true;
  }
  return false;
}

std::int64_t BoundOf(char letter) {
  if (letter == 'C') return link::kStatusReplyTimeoutMs;
  if (letter == 'I') return link::kInitReplyTimeoutMs;
  return link::kMechanismReplyTimeoutMs;
}

// "C00", "G01": a frame's letter and parameter.
std::string Kind(char letter, std::uint8_t parameter) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {letter, kHex[parameter >> 4], kHex[parameter & 0xF]};
}

// A note's text, put together in place: the trace takes a note at every
// frame, reply and log line, so a note costs no allocation unless it is
// longer than a log line can be.
class NoteText {
 public:
  template <typename... Parts>
  explicit NoteText(const Parts&... parts) {
    (Add(parts), ...);
  }
  operator std::string_view() const { return longer_.empty() ? std::string_view(text_, size_) : longer_; }

 private:
  void Add(std::string_view part) {
    if (longer_.empty() && size_ + part.size() <= sizeof text_) {
      part.copy(text_ + size_, part.size());
      size_ += part.size();
      return;
    }
    if (longer_.empty()) longer_.assign(text_, size_);
    longer_.append(part);
  }
  void Add(std::uint64_t number) {
    char digits[24];
    Add(std::string_view(
        digits, static_cast<std::size_t>(std::to_chars(digits, std::end(digits), number).ptr - digits)));
  }

  char text_[1024];
  std::size_t size_ = 0;
  std::string longer_;
};

}  // namespace

// Reads the clock and the step, then takes the lock: no switch point lies
// inside the lock, so the scheduler's step observer never finds it taken.
// A breach made under it wakes the window thread once the lock is let go.
class Checker::Guard {
 public:
  explicit Guard(Checker& checker) : Guard(checker, checker.nowMs_()) {}
  // For a caller that has just read the clock.
  Guard(Checker& checker, std::int64_t nowMs)
      : checker_(checker), moment_{nowMs, checker.step_()}, lock_(checker.mutex_) {
    checker.moment_ = moment_;
  }
  ~Guard() {
    const bool failedNow = std::exchange(checker_.failedUnannounced_, false);
    lock_.unlock();
    if (failedNow && checker_.onFailure_) checker_.onFailure_();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  const sim::CostScope cost_{sim::CostCentre::kChecker};
  Checker& checker_;
  std::pair<std::int64_t, std::uint64_t> moment_;
  std::unique_lock<platform::Mutex> lock_;
};

Checker::Checker(std::function<std::int64_t()> nowMs, std::function<std::uint64_t()> step,
                 std::function<void(std::string_view)> note)
    : nowMs_(std::move(nowMs)), step_(std::move(step)), note_(std::move(note)) {}

void Checker::FailLocked(const std::string& property, const std::string& detail) {
  if (waived_.count(property) != 0) {
    ++waivedBreaches_[property];
    return;
  }
  if (failure_) return;
  failure_ = Failure{property, detail, moment_.first, moment_.second};
  failedUnannounced_ = true;
}

bool Checker::AfterQuit(std::int64_t now) const {
  if (!quitAt_) return false;
  // On real threads there are no steps: a worker's last look at the bar and
  // its request lie apart by the host's scheduling, which the scaled clock
  // turns into up to a virtual second.
  if (steps_.empty()) {
    return platform::CurrentThreadId() == windowThread_ || now > *quitAt_ + kQuitLoopBoundMs;
  }
  // The window thread's own request is made in the step it runs; a worker's
  // was decided in its step before (its request's switch point lies
  // between).
  const platform::ThreadId thread = platform::CurrentThreadId();
  const auto found = steps_.find(thread);
  if (found == steps_.end()) return false;
  return (thread == windowThread_ ? found->second.last : found->second.before) >= quitStep_;
}

void Checker::Waive(const std::set<std::string>& properties) {
  const Guard guard(*this);
  waived_ = properties;
}

std::map<std::string, int> Checker::WaivedBreaches() const {
  std::lock_guard lock(mutex_);
  return waivedBreaches_;
}

void Checker::Fail(const std::string& property, const std::string& detail) {
  const Guard guard(*this);
  FailLocked(property, detail);
}

bool Checker::failed() const {
  std::lock_guard lock(mutex_);
  return failure_.has_value();
}

std::optional<Failure> Checker::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t Checker::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

std::string Checker::lastLogged() const {
  std::lock_guard lock(mutex_);
  return lastLogged_;
}

std::uint64_t Checker::logCalls() const {
  std::lock_guard lock(mutex_);
  return logCalls_;
}

// --- The device --------------------------------------------------------------------

void Checker::FrameTaken(std::uint64_t id, const std::vector<std::uint8_t>& frame) {
  const std::int64_t now = nowMs_();
  const char letter = frame.size() > 2 ? static_cast<char>(frame[2]) : '?';
  const std::uint8_t parameter = frame.size() > 3 ? frame[3] : 0;
  note_(NoteText("frame ", Kind(letter, parameter), " #", id));
  const Guard guard(*this, now);
  checks_ += 2;
  if (AfterQuit(now)) {
    FailLocked("quit", "frame " + Kind(letter, parameter) + " written " + std::to_string(now - *quitAt_) +
                           " ms after the quit began");
  }
  // The window thread in an arrival's handling takes its turn only after
  // an exchange another thread had under way when the handling began.
  if (platform::CurrentThreadId() == windowThread_ && dispatchAt_ && dispatchIsArrival_ && lastFrame_ != 0) {
    const Frame& previous = frames_[lastFrame_];
    const auto underWay = openExchange_.find(previous.writer);
    if (previous.writer != windowThread_ && previous.epoch == epoch_ && previous.writtenAt <= *dispatchAt_ &&
        !previous.read && underWay != openExchange_.end() && underWay->second == lastFrame_ &&
        previous.writtenAt + previous.boundMs > *dispatchAt_) {
      FailLocked("window", "an arrival's selection waited for another thread's exchange (" +
                               Kind(previous.letter, previous.parameter) + " written at " +
                               std::to_string(previous.writtenAt) + " ms)");
    }
  }
  std::int64_t exchangeStart = now;
  std::int64_t quietMs = 0;
  // A read that only waited for the pipe to be quiet discarded nothing:
  // the exchange starts with its frame. One that discarded a reply starts
  // with its first read, and a channel that may be out of step then waits
  // for the pipe to be quiet for a status bound before the frame.
  if (auto drain = drainStart_.find(platform::CurrentThreadId()); drain != drainStart_.end()) {
    if (drain->second.discarded) {
      exchangeStart = drain->second.start;
      quietMs = std::min<std::int64_t>(now - drain->second.lastDiscard, link::kStatusReplyTimeoutMs);
    }
    drainStart_.erase(drain);
  }
  std::int64_t boundMs = BoundOf(letter);
  if (proof_ == Proof::kDue && ProofOpen(now)) {
    // A new channel's first frame is its proof's status frame, which may
    // read until the proof's deadline.
    ++checks_;
    if (letter != 'C') {
      FailLocked("barrier",
                 "the first frame on a new channel is " + Kind(letter, parameter) + ", not the status frame");
    }
    proof_ = Proof::kUnderWay;
    proofFrame_ = id;
    boundMs = std::max(boundMs, proofUntil_ - now);
  } else if (ProofOpen(now)) {
    ++checks_;
    FailLocked("barrier",
               "frame " + Kind(letter, parameter) + " written before the new channel's proof of step ended");
  }
  const Frame& taken = frames_[id] =
      Frame{letter, parameter, now, boundMs, platform::CurrentThreadId(), epoch_, exchangeStart, quietMs};
  openExchange_[platform::CurrentThreadId()] = id;
  owed_.insert(id);
  CheckExchangeTime(taken, now, "its frame was written");
  lastFrame_ = id;
  while (!frames_.empty() && frames_.begin()->second.writtenAt + kFrameMemoryMs < now) {
    frames_.erase(frames_.begin());
  }
}

void Checker::ReplyGiven(std::uint64_t id, const std::string& reply, bool lost) {
  note_(NoteText(lost ? "reply lost #" : "reply given #", id, " ", reply));
  const Guard guard(*this);
  // The device answers its frames in order: once this reply is given (or
  // lost), no earlier frame is owed a reply any more.
  owed_.erase(owed_.begin(), owed_.upper_bound(id));
}

void Checker::ReplyRead(std::uint64_t id) {
  const std::int64_t now = nowMs_();
  const Guard guard(*this, now);
  lastRead_[platform::CurrentThreadId()] = id;
  auto found = frames_.find(id);
  if (found == frames_.end()) return;
  found->second.read = true;
  if (auto open = openExchange_.find(platform::CurrentThreadId());
      open != openExchange_.end() && open->second == id) {
    CheckExchangeTime(found->second, now, "its reply came");
  }
}

void Checker::EndsExchange() {
  openExchange_.erase(platform::CurrentThreadId());
  drainStart_.erase(platform::CurrentThreadId());
}

// An exchange, from its first read to the end in question, within its
// frame's bound and the quiet wait before it.
void Checker::CheckExchangeTime(const Frame& frame, std::int64_t now, const char* what) {
  ++checks_;
  if (now - frame.exchangeStart <= frame.boundMs + frame.quietMs + kReadSlackMs) return;
  FailLocked("bound", "the exchange of " + Kind(frame.letter, frame.parameter) + " had taken " +
                          std::to_string(now - frame.exchangeStart) + " ms when " + what + " (" +
                          std::to_string(frame.writtenAt - frame.exchangeStart) +
                          " ms of them discarding a late reply and " + std::to_string(frame.quietMs) +
                          " ms waiting for a quiet pipe; bound " + std::to_string(frame.boundMs) + " ms)");
}

// A read for the frame this thread wrote last, while it waits for its
// reply; any other read discards a reply still owed, before the thread
// writes its own frame.
void Checker::ReadBegun() {
  const std::int64_t now = nowMs_();
  const platform::ThreadId thread = platform::CurrentThreadId();
  const Guard guard(*this, now);
  // A proof of step handed on to another thread goes on there.
  if (proof_ == Proof::kUnderWay && ProofOpen(now) && openExchange_.count(thread) == 0) {
    openExchange_[thread] = proofFrame_;
  }
  if (auto open = openExchange_.find(thread); open != openExchange_.end()) {
    if (auto frame = frames_.find(open->second); frame != frames_.end() && frame->second.epoch == epoch_) {
      return CheckExchangeTime(frame->second, now, "a read began");
    }
  }
  drainStart_.emplace(thread, Drain{now});
}

// --- The drive, the log, the window --------------------------------------------------

void Checker::TrayRequest(bool eject) {
  const std::int64_t now = nowMs_();
  note_(eject ? "tray request: eject" : "tray request: load");
  const Guard guard(*this, now);
  checks_ += 3;
  EndsExchange();
  const char* what = eject ? "an eject" : "a load";
  if (ProofOpen(now)) {
    FailLocked("barrier", std::string(what) + " request before the new channel's proof of step ended");
  }
  if (AfterQuit(now)) {
    FailLocked("quit",
               std::string(what) + " request " + std::to_string(now - *quitAt_) + " ms after the quit began");
  }
  for (auto owed = owed_.begin(); owed != owed_.end();) {
    const std::uint64_t id = *owed;
    const auto found = frames_.find(id);
    // Of a channel since closed, or past its bound: owed no more.
    if (found == frames_.end() || found->second.epoch != epoch_ ||
        now >= found->second.writtenAt + found->second.boundMs) {
      owed = owed_.erase(owed);
      continue;
    }
    ++owed;
    const Frame& frame = found->second;
    if (Mechanism(frame)) {
      FailLocked("tray", std::string(what) + " request while the reply to " +
                             Kind(frame.letter, frame.parameter) + " #" + std::to_string(id) + " (written " +
                             std::to_string(now - frame.writtenAt) + " ms before) is owed");
    } else if (const auto waiting = openExchange_.find(frame.writer);
               frame.writer != platform::CurrentThreadId() && !frame.read && waiting != openExchange_.end() &&
               waiting->second == id) {
      FailLocked("tray", std::string(what) + " request while another thread waits for the reply to " +
                             Kind(frame.letter, frame.parameter) + " #" + std::to_string(id));
    }
  }
}

// The reply line of an exchange ("AT+R01: ...") or of a discarded late reply
// is checked against the reply the reading thread took last.
void Checker::CheckReplyLine(std::string_view message) {
  const bool replyLine = message.size() >= 8 && message.substr(0, 3) == "AT+" && message.substr(6, 2) == ": ";
  const bool lateLine = message.substr(0, std::string_view(kLateReplyLabel).size()) == kLateReplyLabel;
  if (!replyLine && !lateLine) return;
  const auto read = lastRead_.find(platform::CurrentThreadId());
  if (read == lastRead_.end()) return;  // a reply the device did not tag (a fault's junk)
  const std::uint64_t id = read->second;
  lastRead_.erase(read);
  const auto found = frames_.find(id);
  if (found == frames_.end()) return;
  const Frame& frame = found->second;
  ++checks_;
  const std::string answers = Kind(frame.letter, frame.parameter);
  if (replyLine) {
    const std::string logged(message.substr(3, 3));
    if (logged == answers) {
      // A mechanism's reply belongs to its own frame, not to a later one of
      // the same kind.
      if (Mechanism(frame) && id != lastFrame_) {
        FailLocked("reply", "the reply to " + answers + " #" + std::to_string(id) + " was logged under #" +
                                std::to_string(lastFrame_) + ": " + std::string(message));
      }
    } else if (logged != "C00") {
      // A status poll may take any reply that is no status reply (it counts
      // nothing); any other frame only its own.
      FailLocked("reply", "the reply to " + answers + " #" + std::to_string(id) + " was logged under " +
                              logged + ": " + std::string(message));
    }
    return;
  }
  // Discarded as late: wrong while the exchange of its own frame still waited.
  if (auto open = openExchange_.find(platform::CurrentThreadId());
      Mechanism(frame) && open != openExchange_.end() && open->second == id) {
    FailLocked("reply",
               "the reply to " + answers + " #" + std::to_string(id) +
                   " was discarded as late while its exchange waited for it: " + std::string(message));
  }
}

void Checker::Logged(std::string_view message, const Stamp& stamp, const LogFileReader& file) {
  note_(NoteText("log: ", message));
  const Guard guard(*this);
  ++logCalls_;
  lastLogged_ = message;
  // The proof's status reply ends the proof; the proof itself still reads
  // until the pipe is quiet.
  const bool proofReply = proof_ == Proof::kUnderWay && message.substr(0, 8) == "AT+C00: ";
  if (proofReply) proof_ = Proof::kNone;
  // A line other than a discarded reply's: the exchange under way, or the
  // discarding of a late reply, is over.
  if (message.substr(0, std::string_view(kLateReplyLabel).size()) != kLateReplyLabel) {
    if (!proofReply) EndsExchange();
  } else if (auto drain = drainStart_.find(platform::CurrentThreadId()); drain != drainStart_.end()) {
    drain->second.discarded = true;
    drain->second.lastDiscard = moment_.first;
  }
  CheckReplyLine(message);
  // A command's line, logged before its worker is made ("User press load
  // button, ..."; a stop's line makes none).
  if (platform::CurrentThreadId() == windowThread_ && message.rfind("User press", 0) == 0 &&
      message.find("STOP") == std::string_view::npos) {
    workerStarted_ = true;
    disabledSinceStarted_.clear();
  }
  if (quitAt_ && platform::CurrentThreadId() != windowThread_ && ReportsToTheOperator(message)) {
    FailLocked("quit", "a worker logged \"" + std::string(message) + "\" after the quit began");
  }
  reference_.Write(message, stamp);
  ++checks_;
  const std::string_view first = reference_.FirstLine();
  const std::string_view last = reference_.LastLine();
  std::uint64_t size = 0;
  const bool firstSame = file(0, first, size);
  const bool lastSame = size >= last.size() && file(size - last.size(), last, size);
  if (size != reference_.Size() || !firstSame || !lastSame) {
    FailLocked("log", "after \"" + std::string(message) + "\" the file has " + std::to_string(size) +
                          " bytes, the reference " + std::to_string(reference_.Size()) +
                          (!firstSame  ? " (the first line differs)"
                           : !lastSame ? " (the last line differs)"
                                       : ""));
  }
}

void Checker::DispatchBegins(std::uint32_t message, std::uintptr_t wParam) {
  const std::int64_t now = nowMs_();
  const Guard guard(*this, now);
  dispatchAt_ = now;
  dispatchMessage_ = message;
  // An arrival's unit: the broadcast itself, its drive search put off until a
  // workflow or a proof of step ended, or the units put off while another
  // thread held the discovery lock.
  dispatchIsArrival_ = (message == platform::kWmDeviceChange && wParam == platform::kDbtDeviceArrival) ||
                       message == discovery::kWmRunPutOffSearch ||
                       message == discovery::kWmRunDeferredDeviceChanges;
}

void Checker::DispatchEnds() {
  const std::int64_t now = nowMs_();
  const Guard guard(*this, now);
  ++checks_;
  if (dispatchAt_ && !dispatchIsArrival_ && now - *dispatchAt_ > kWindowBoundMs) {
    FailLocked(
        "window", "the window thread handled message 0x" +
                      [&] {
                        char hex[16];
                        std::snprintf(hex, sizeof hex, "%X", dispatchMessage_);
                        return std::string(hex);
                      }() +
                      " for " + std::to_string(now - *dispatchAt_) + " ms");
  }
  dispatchAt_.reset();
  EndsExchange();
}

void Checker::Stepped(std::uint64_t number) {
  const platform::ThreadId thread = platform::CurrentThreadId();
  // Every step comes here: it takes the plain lock, without the guard's
  // reading of the clock.
  const sim::CostScope cost(sim::CostCentre::kChecker);
  std::lock_guard lock(mutex_);
  // Most steps are the same thread's as the step before.
  if (thread != steppedThread_) {
    steppedThread_ = thread;
    stepped_ = &steps_[thread];
  }
  LastSteps& steps = *stepped_;
  steps.before = steps.last;
  steps.last = number;
}

void Checker::ComponentChanged(const ui::headless::ComponentChange& change) {
  if (platform::CurrentThreadId() == windowThread_) return;
  const Guard guard(*this);
  ++checks_;
  // The worker started last disables the commands first.
  if (!change.state.enabled) disabledSinceStarted_.insert(change.component);
  if (quitAt_ && change.component == "strStatus") {
    FailLocked("quit", "a worker showed \"" + change.state.caption + "\" after the quit began");
  }
}

void Checker::Queued(std::uint32_t message) {
  if (message != app::kWmOperatorCall || platform::CurrentThreadId() == windowThread_) return;
  const Guard guard(*this);
  ++checks_;
  if (quitAt_) FailLocked("quit", "a worker called the operator after the quit began");
}

void Checker::WindowResumes(std::int64_t blockedMs, const char* kind, const char* point) {
  const Guard guard(*this);
  ++checks_;
  if (blockedMs <= kWindowBoundMs) return;
  // Whoever holds the discovery lock may move trays: the window never waits
  // for it, not even in an arrival's handling.
  if (std::string_view(point) == "discovery") {
    FailLocked("window",
               "the window thread waited " + std::to_string(blockedMs) + " ms at the discovery lock");
    return;
  }
  if (!dispatchAt_) return;
  if (!dispatchIsArrival_) {
    FailLocked("window", "the window thread waited " + std::to_string(blockedMs) + " ms at " + kind + " \"" +
                             point + "\"");
  }
}

// --- What the run does ------------------------------------------------------------------

void Checker::ProgramStarts(std::string_view logFile) {
  const Guard guard(*this);
  reference_ = ReferenceLog(logFile);
  quitAt_.reset();
  everyStep_ = false;
  // The last run's threads have ended: so have their exchanges.
  lastRead_.clear();
  openExchange_.clear();
  drainStart_.clear();
}

void Checker::LoaderUnplugged() {
  const Guard guard(*this);
  ++epoch_;
  proof_ = Proof::kNone;
  // Pulled out while a workflow ran: that workflow may fail for it.
  if (workflowPending_) faultDuringWorkflow_ = true;
}

void Checker::ChannelOpened() {
  const Guard guard(*this);
  proof_ = Proof::kDue;
  proofUntil_ = moment_.first + link::kInitReplyTimeoutMs + link::kStatusReplyTimeoutMs;
}

void Checker::QuitBegins() {
  note_("the quit begins");
  const Guard guard(*this);
  if (quitAt_) return;
  everyStep_ = true;
  quitAt_ = moment_.first;
  quitStep_ = moment_.second;
}

bool Checker::QuitBegun() const {
  std::lock_guard lock(mutex_);
  return quitAt_.has_value();
}

void Checker::LoopEnded() {
  const std::int64_t now = nowMs_();
  const Guard guard(*this, now);
  ++checks_;
  if (quitAt_ && now - *quitAt_ > kQuitLoopBoundMs) {
    FailLocked("quit-time",
               "the message loop ended " + std::to_string(now - *quitAt_) + " ms after the quit began");
  }
}

void Checker::CheckIdle(std::size_t workersLive, const std::string& status, bool loaderPresentAndHealthy) {
  const Guard guard(*this);
  if (workersLive != 0 || quitAt_) return;
  checks_ += 2;
  if (testing::FinalStatuses().count(status) == 0) {
    FailLocked("final", "every worker has ended and the status line shows \"" + status + "\"");
  }
  if (workflowPending_) {
    workflowPending_ = false;
    const std::uint64_t framesNow = frames_.empty() ? 0 : frames_.rbegin()->first;
    // A loop stopped before its first pass ends "Ready" without a frame; an
    // error without one means the device was never asked.
    if (workflowOnHealthyLoader_ && loaderPresentAndHealthy && !faultDuringWorkflow_ &&
        framesNow == framesAtWorkflowStart_ && status.find("error") != std::string::npos) {
      FailLocked("reach", "a workflow on a present, healthy autoloader ended in \"" + status +
                              "\" without writing a frame");
    }
  }
}

std::uint64_t Checker::LastFrame() const {
  std::lock_guard lock(mutex_);
  return frames_.empty() ? 0 : frames_.rbegin()->first;
}

void Checker::WorkflowStarted(bool loaderPresentAndHealthy, std::uint64_t lastFrameBefore) {
  const Guard guard(*this);
  workflowPending_ = true;
  workflowOnHealthyLoader_ = loaderPresentAndHealthy;
  faultDuringWorkflow_ = false;
  framesAtWorkflowStart_ = lastFrameBefore;
}

bool Checker::WorkerStarting(const std::string& component) const {
  std::lock_guard lock(mutex_);
  return workerStarted_ && disabledSinceStarted_.count(component) == 0;
}

void Checker::FaultBegan() {
  const Guard guard(*this);
  if (workflowPending_) faultDuringWorkflow_ = true;
}

void Checker::CheckBreaches(const std::vector<std::string>& breaches) {
  const Guard guard(*this);
  ++checks_;
  if (!breaches.empty()) FailLocked("discs", breaches.front());
}

void Checker::CheckLogWhole(const std::string& file) {
  const Guard guard(*this);
  ++checks_;
  if (file != reference_.Image()) {
    FailLocked("log", "the whole file (" + std::to_string(file.size()) +
                          " bytes) differs from the reference (" + std::to_string(reference_.Size()) +
                          " bytes)");
  }
}

void Checker::PressWithoutEffect(const std::string& what) {
  const Guard guard(*this);
  FailLocked("press", "a press of " + what + " changed nothing and showed nothing");
}

}  // namespace zentrel::simulation
