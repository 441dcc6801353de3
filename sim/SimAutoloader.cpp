#include "sim/SimAutoloader.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Sync.h"
#include "sim/DevicePath.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"

namespace zentrel::sim {
namespace {

using platform::ReadResult;

constexpr std::size_t kPieceBytes = 64;
constexpr std::size_t kFrameBytes = 8;

// Writes that are not a frame of the command table get this; it holds
// neither "AT+O" nor a refusal the program looks for.
constexpr const char* kUnknownFrameReply = "AT+E01";
// A motion that found the tray closed under the arm.
constexpr const char* kMechanismErrorReply = "AT+E02";

bool Unanswered(SimAutoloader::Fault fault) {
  return fault == SimAutoloader::Fault::kNoReply || fault == SimAutoloader::Fault::kStuckRead ||
         fault == SimAutoloader::Fault::kHungRead;
}

}  // namespace

struct SimAutoloader::Core : std::enable_shared_from_this<Core> {
  Core(SimMachine& m, SimDrive& d) : machine(m), drive(d) {}

  SimMachine& machine;
  SimDrive& drive;

  mutable platform::Mutex mutex{"autoloader", platform::LockPoint::kQuiet};
  bool gone = false;  // the model was destroyed: timed events do nothing
  Timing timing;
  Fault fault = Fault::kNone;
  bool connected = true;
  int connection = 0;  // raised by every unplug
  int input = 0;
  int output = 0;
  int reject = 0;
  bool armHoldsDisc = false;
  Motion motion = Motion::kIdle;
  // Frames taken, not yet judged, each with its id.
  std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> frames;
  ReadQueue queue;                 // the read pipe: replies not yet read, reads waiting
  std::vector<PipeRead> emitting;  // the pieces of the reply being given (its buffer kept)
  // Replies not yet in the pipe, oldest first: a late one waits until a read
  // has given up, and every reply behind it waits behind it (the pipe is
  // first in, first out: a reply comes late, never ahead of an earlier one).
  struct Held {
    std::vector<PipeRead> reads;
    bool late;
  };
  std::deque<Held> held;
  bool releaseScheduled = false;  // a read gave up: the oldest held reply comes soon
  Dialect* dialect = nullptr;
  Observer* observer = nullptr;
  std::uint64_t lastFrameId = 0;
  // The frame being judged, whose reply the next Answer or Move gives: the
  // connection it came by, what makes its reply, and a refusal's code.
  std::uint64_t judgingId = 0;
  std::vector<std::uint8_t> judgingFrame;
  int judgingConnection = 0;
  std::function<std::string(Core&)> making;
  std::string refusal;
  std::deque<std::pair<ScriptedReply, std::uint32_t>> scripts;
  // Every frame written, its bytes one after another, and where each ends.
  std::vector<std::uint8_t> writtenBytes;
  std::vector<std::size_t> writtenEnds;
  // The discs a person has put into the machine: input + arm + tray + output
  // + reject must always add up to this.
  int discsExpected = 0;
  std::vector<std::string> breaches;
  int framesUnderReply = 0;

  // --- Invariants (with `mutex` held) --------------------------------------

  void Breach(const std::string& what) { breaches.push_back(what); }

  int DiscsCounted() const {
    return input + output + reject + (armHoldsDisc ? 1 : 0) + (drive.tray().disc ? 1 : 0);
  }

  void CheckDiscs(const char* event) {
    const int counted = DiscsCounted();
    if (counted == discsExpected) return;
    Breach(std::string("discs created or lost by ") + event + ": " + std::to_string(counted) + " counted, " +
           std::to_string(discsExpected) + " put in");
    discsExpected = counted;  // each breach is told once
  }

  bool WorksOverTray() const { return motion == Motion::kLoading || motion == Motion::kLifting; }

  // The drive's tray changed, not by the arm.
  void TrayChanged(const SimDrive::TrayChange& change) {
    if (change.byHand) discsExpected += (change.after.disc ? 1 : 0) - (change.before.disc ? 1 : 0);
    if (change.before.out && !change.after.out && WorksOverTray()) {
      Breach(std::string("the tray closed on the moving arm while it was ") +
             (motion == Motion::kLoading ? "putting a disc on it" : "lifting the disc off it") + " (" +
             change.cause + ")");
    }
    CheckDiscs(change.cause);
  }

  // --- Replies (with `mutex` held) -----------------------------------------

  // Adds `text` as pieces of at most 64 bytes (an empty text as one empty
  // piece); the first piece whose text holds "AT+" (the one that completes
  // the reply) carries `id`.
  static void AddPieces(std::vector<PipeRead>& reads, std::string text, std::uint64_t& id) {
    if (text.size() <= kPieceBytes) return AddPiece(reads, std::move(text), id);
    for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
      AddPiece(reads, text.substr(at, kPieceBytes), id);
    }
  }
  static void AddPiece(std::vector<PipeRead>& reads, std::string bytes, std::uint64_t& id) {
    PipeRead& read = reads.emplace_back(Piece(std::move(bytes)));
    const std::string_view text(read.bytes);
    if (id != 0 && text.substr(0, text.find('\0')).find("AT+") != std::string_view::npos) {
      read.answers = id;
      id = 0;
    }
  }

  void TellLost(std::uint64_t id, const std::string& reply) {
    if (observer != nullptr && id != 0) observer->ReplyGiven(id, reply, true);
  }

  // Puts the reply to frame `id` into the read pipe as the device gives it:
  // in the dialect's manner, faults applied.
  void Emit(const std::string& reply, std::uint64_t id, const std::vector<std::uint8_t>& frame) {
    if (!connected) return TellLost(id, reply);
    Dialect::Delivery delivery;
    const std::size_t marker = reply.find("AT+");
    if (dialect != nullptr) {
      delivery = dialect->Deliver(frame, reply);
    } else if (fault == Fault::kSplitMarker && marker != std::string::npos) {
      delivery.pieces = {reply.substr(0, marker + 1), reply.substr(marker + 1)};
    } else {
      delivery.pieces.push_back(reply);
    }
    delivery.late = delivery.late || fault == Fault::kLateReplies;
    if (delivery.pieces.empty()) return TellLost(id, reply);
    emitting.clear();
    if (fault == Fault::kGarbage) {
      std::string junk(kPieceBytes, '\0');
      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(0x80 + i);
      emitting.push_back(Piece(junk));
      emitting.push_back(Piece("\x01#?~\x7f"));
    }
    const std::uint64_t tag = id;
    for (std::string& piece : delivery.pieces) AddPieces(emitting, std::move(piece), id);
    if (observer != nullptr && tag != 0) observer->ReplyGiven(tag, reply, false);
    if (delivery.late || !held.empty()) {
      held.push_back({std::move(emitting), delivery.late});
      return;
    }
    for (PipeRead& read : emitting) queue.Push(std::move(read));
  }

  void Release(Held& reply) {
    for (PipeRead& read : reply.reads) queue.Push(std::move(read));
  }

  // A read gave up a moment ago: the oldest held reply comes, and the ones
  // behind it up to the next late one.
  void ReleaseOldestLateReply() {
    releaseScheduled = false;
    if (held.empty() || !connected) return;
    do {
      Release(held.front());
      held.pop_front();
    } while (!held.empty() && !held.front().late);
  }

  // The fault that made replies late has gone: every held reply comes, in order.
  void ReleaseAllHeld() {
    if (connected) {
      for (Held& reply : held) Release(reply);
    }
    held.clear();
  }

  // --- The mechanism (with `mutex` held) -----------------------------------

  // Makes the reply to the frame being judged after `delayMs` on the
  // machine's clock (with the lock held), then judges the next frame. One
  // frame is judged at a time: its reply is made before the next is judged.
  void After(std::uint32_t delayMs, std::function<std::string(Core&)> finish) {
    if (dialect != nullptr) delayMs = dialect->ReplyMs(judgingFrame, delayMs);
    making = std::move(finish);
    judgingConnection = connection;
    if (machine.Scaled(delayMs).count() <= 0) {
      FinishJudging();
      return;
    }
    machine.Schedule(delayMs, [self = shared_from_this()] {
      std::lock_guard lock(self->mutex);
      if (!self->gone) self->FinishJudging();
    });
  }

  // The reply is made; it is given only on the connection its frame came by.
  void FinishJudging() {
    std::string reply = making(*this);
    motion = Motion::kIdle;
    if (connection == judgingConnection) {
      Emit(reply, judgingId, judgingFrame);
    } else {
      TellLost(judgingId, reply);
    }
    JudgeNext();
  }

  // Answers after the status time without moving anything.
  void Answer(std::function<std::string(Core&)> reply) {
    motion = Motion::kAnswering;
    After(timing.statusReplyMs, std::move(reply));
  }

  // Moves the arm for `ms`; `finish` gives the reply.
  void Move(Motion kind, std::uint32_t ms, std::function<std::string(Core&)> finish) {
    motion = kind;
    After(ms, std::move(finish));
  }

  std::string Status() const {
    const SimDrive::TrayView tray = drive.tray();
    // The sensor looks at the tray from above: a disc inside the closed
    // drive is not seen. (Spelt by hand: the feeding loop asks every second.)
    std::string text = "OK:{I0D0T0N00}AT+O";
    const int count = std::clamp(input, 0, 99);
    text[5] = input > 0 ? '1' : '0';
    text[7] = tray.out && tray.disc ? '1' : '0';
    text[9] = tray.out ? '1' : '0';
    text[11] = static_cast<char>('0' + count / 10);
    text[12] = static_cast<char>('0' + count % 10);
    return text;
  }

  void Refuse(std::string code) {
    refusal = std::move(code);
    Answer([](Core& core) { return core.refusal; });
  }

  void StartLoad() {
    const SimDrive::TrayView tray = drive.tray();
    if (armHoldsDisc) return Refuse("AT+S12");
    if (input == 0) return Refuse("AT+S14");
    if (!tray.out) return Refuse("AT+S10");
    if (tray.disc) return Refuse("AT+S11");
    --input;
    armHoldsDisc = true;  // carried from the stack to the tray
    Move(Motion::kLoading, timing.loadMs, [](Core& core) -> std::string {
      const SimDrive::TrayView now = core.drive.tray();
      if (!now.out || now.disc) {
        core.Breach(std::string("the arm dropped a disc on ") +
                    (!now.out ? "the closed tray" : "a tray that already held one") + " (load)");
        return kMechanismErrorReply;  // the disc stays on the arm
      }
      core.drive.PlaceDisc();
      core.armHoldsDisc = false;
      core.CheckDiscs("a load");
      return "AT+O";
    });
  }

  void StartLift() {
    const SimDrive::TrayView tray = drive.tray();
    if (armHoldsDisc) return Refuse("AT+S12");
    if (!tray.out || !tray.disc) return Refuse("AT+S00");
    Move(Motion::kLifting, timing.unloadStepMs, [](Core& core) -> std::string {
      if (!core.drive.LiftDisc()) return kMechanismErrorReply;  // the tray closed under the arm
      core.armHoldsDisc = true;
      core.CheckDiscs("a lift");
      return "AT+O";
    });
  }

  void StartStore(bool toReject) {
    if (!armHoldsDisc) return Refuse("AT+S00");
    Move(Motion::kStoring, timing.unloadStepMs, [toReject](Core& core) -> std::string {
      core.armHoldsDisc = false;
      ++(toReject ? core.reject : core.output);
      core.CheckDiscs("an unload");
      return "AT+O";
    });
  }

  void StartInit() {
    Move(Motion::kHoming, timing.initMs, [](Core& core) -> std::string {
      if (core.armHoldsDisc) {
        core.armHoldsDisc = false;
        ++core.reject;
      }
      return "AT+O";
    });
  }

  void Judge(const std::vector<std::uint8_t>& frame) {
    if (frame.size() != kFrameBytes || frame[0] != 0 || frame[1] != 0 ||
        std::any_of(frame.begin() + 4, frame.end(), [](std::uint8_t b) { return b != 0; })) {
      return Refuse(kUnknownFrameReply);
    }
    const char letter = static_cast<char>(frame[2]);
    const std::uint8_t parameter = frame[3];
    const bool moves = letter == 'R' || letter == 'G';
    if (moves && fault == Fault::kRefusals) return Refuse("AT+S05");
    if (moves && dialect != nullptr) {
      if (std::string refusal = dialect->Refusal(frame); !refusal.empty()) return Refuse(std::move(refusal));
    }
    if (letter == 'C' && parameter == 0x00) return Answer([](Core& core) { return core.Status(); });
    if (letter == 'I' && parameter == 0x00) return StartInit();
    if (letter == 'R' && parameter == 0x01) return StartLoad();
    if (letter == 'G' && (parameter == 0x01 || parameter == 0x99)) return StartLift();
    if (letter == 'R' && (parameter == 0x02 || parameter == 0x03)) return StartStore(parameter == 0x03);
    Refuse(kUnknownFrameReply);
  }

  // The device carries out one frame at a time, in the order they came.
  void JudgeNext() {
    if (motion != Motion::kIdle || frames.empty()) return;
    judgingId = frames.front().first;
    judgingFrame = std::move(frames.front().second);
    frames.pop_front();
    Judge(judgingFrame);
  }

  // --- Connection (with `mutex` held) --------------------------------------

  void Unplug() {
    if (connected) ++connection;
    connected = false;
    for (const auto& [id, frame] : frames) TellLost(id, {});
    frames.clear();
    held.clear();
    queue.FailAll();
  }

  // What the driver does with a cancelled or closed read.
  ReadQueue::CancelPolicy CancelPolicy() const {
    if (fault == Fault::kStuckRead) return ReadQueue::CancelPolicy::kUntilClose;
    if (fault == Fault::kHungRead) return ReadQueue::CancelPolicy::kNever;
    return ReadQueue::CancelPolicy::kHonoured;
  }
};

// One handle on a pipe. The device behind it is shared.
class SimAutoloader::Pipe final : public SimFile {
 public:
  Pipe(std::shared_ptr<Core> core, bool reading, int connection)
      : core_(std::move(core)), reading_(reading), connection_(connection) {}

  // Every handle on one pipe opens the same device object.
  const void* Object() const override {
    return reading_ ? static_cast<const void*>(&core_->queue) : static_cast<const void*>(&core_->frames);
  }

  bool Write(const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    std::lock_guard lock(core_->mutex);
    if (reading_ || !Alive() || core_->fault == Fault::kFailingWrite) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> frame(bytes, bytes + size);
    core_->writtenBytes.insert(core_->writtenBytes.end(), frame.begin(), frame.end());
    core_->writtenEnds.push_back(core_->writtenBytes.size());
    bytesWritten = size;
    const std::uint64_t id = ++core_->lastFrameId;
    if (core_->observer != nullptr) core_->observer->FrameTaken(id, frame);
    const bool mechanism = size == kFrameBytes && (frame[2] == 'I' || frame[2] == 'R' || frame[2] == 'G');
    if (mechanism && (core_->motion != Motion::kIdle || !core_->frames.empty())) ++core_->framesUnderReply;
    if (!core_->scripts.empty()) {
      auto [reply, delayMs] = std::move(core_->scripts.front());
      core_->scripts.pop_front();
      Script(std::move(reply), delayMs);
      return true;
    }
    // A frame the device swallows is never answered: its reply is lost now.
    if (Unanswered(core_->fault)) {
      core_->TellLost(id, {});
      return true;
    }
    if (core_->fault == Fault::kUnplugMidExchange) {
      core_->fault = Fault::kNone;
      core_->TellLost(id, {});
      core_->Unplug();
    } else {
      core_->frames.emplace_back(id, std::move(frame));
      core_->JudgeNext();
    }
    return true;
  }

  std::shared_ptr<SimRead> BeginRead(std::uint32_t size, bool synchronous) override {
    std::lock_guard lock(core_->mutex);
    if (!reading_ || !Alive()) return SimFile::BeginRead(size, synchronous);
    if (core_->observer != nullptr) core_->observer->ReadBegun();
    const auto completed = [&](ReadResult result, std::string bytes = {}) {
      auto read = std::make_shared<SimRead>(size, synchronous);
      read->Complete(result, std::move(bytes));
      return read;
    };
    switch (core_->fault) {
      case Fault::kFailingReads:
        return completed(ReadResult::kFailed);
      case Fault::kEmptyReads:
        return completed(ReadResult::kOk);
      case Fault::kEndlessPieces:
        return completed(ReadResult::kOk, "BUSY");
      default:
        return core_->queue.Begin(size, synchronous, this);
    }
  }

  void CancelReads() override {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.Waiting(this) && !core_->held.empty() && !core_->releaseScheduled) {
      // A read gave up: the oldest held reply comes a moment later.
      core_->releaseScheduled = true;
      core_->machine.Schedule(kLateReplyMs, [weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) {
          std::lock_guard lock(core->mutex);
          if (!core->gone) core->ReleaseOldestLateReply();
        }
      });
    }
    core_->queue.Cancel(this, core_->CancelPolicy());
  }

  void Cleanup() override {
    std::lock_guard lock(core_->mutex);
    core_->queue.Cleanup(this, core_->CancelPolicy());
  }

  void Delivered(std::uint64_t answers) override {
    Observer* observer;
    {
      std::lock_guard lock(core_->mutex);
      observer = core_->observer;
    }
    if (observer != nullptr && answers != 0) observer->ReplyRead(answers);
  }

 private:
  // With the core's lock held.
  bool Alive() const { return core_->connected && core_->connection == connection_; }

  // With the core's lock held: a scripted reply instead of the model's.
  void Script(ScriptedReply reply, std::uint32_t delayMs) {
    const auto deliver = [reply = std::move(reply)](Core& core) {
      if (!core.connected) return;
      for (const ScriptedRead& read : reply) core.queue.Push(read);
    };
    if (core_->machine.Scaled(delayMs).count() <= 0) return deliver(*core_);
    core_->machine.Schedule(delayMs, [weak = std::weak_ptr<Core>(core_), deliver] {
      if (auto core = weak.lock()) {
        std::lock_guard lock(core->mutex);
        if (!core->gone) deliver(*core);
      }
    });
  }

  std::shared_ptr<Core> core_;
  const bool reading_;
  const int connection_;
};

SimAutoloader::SimAutoloader(SimMachine& machine, SimDrive& drive, std::string identity)
    : identity_(std::move(identity)), core_(std::make_shared<Core>(machine, drive)) {
  core_->discsExpected = drive.tray().disc ? 1 : 0;
  drive.SetTrayListener([core = core_](const SimDrive::TrayChange& change) {
    std::lock_guard lock(core->mutex);
    if (!core->gone) core->TrayChanged(change);
  });
}

SimAutoloader::~SimAutoloader() {
  core_->drive.SetTrayListener(nullptr);
  std::lock_guard lock(core_->mutex);
  core_->gone = true;
  // No read is left waiting on a device that is gone.
  core_->queue.FailAll();
}

void SimAutoloader::SetTiming(const Timing& timing) {
  std::lock_guard lock(core_->mutex);
  core_->timing = timing;
}

void SimAutoloader::SetInputDiscs(int count) {
  std::lock_guard lock(core_->mutex);
  const int now = std::max(count, 0);
  core_->discsExpected += now - core_->input;
  core_->input = now;
}

void SimAutoloader::AddInputDiscs(int count) {
  std::lock_guard lock(core_->mutex);
  const int now = std::max(core_->input + count, 0);
  core_->discsExpected += now - core_->input;
  core_->input = now;
}

void SimAutoloader::SetFault(Fault fault) {
  std::lock_guard lock(core_->mutex);
  core_->fault = fault;
  if (fault != Fault::kLateReplies) core_->ReleaseAllHeld();
}

void SimAutoloader::SetDialect(Dialect* dialect) {
  std::lock_guard lock(core_->mutex);
  core_->dialect = dialect;
}

void SimAutoloader::SetObserver(Observer* observer) {
  std::lock_guard lock(core_->mutex);
  core_->observer = observer;
}

void SimAutoloader::SetConnected(bool connected) {
  std::lock_guard lock(core_->mutex);
  if (!connected) {
    core_->Unplug();
  } else {
    core_->connected = true;
  }
}

void SimAutoloader::QueueReply(ScriptedReply reply, std::uint32_t delayMs) {
  std::lock_guard lock(core_->mutex);
  core_->scripts.emplace_back(std::move(reply), delayMs);
}

std::vector<std::vector<std::uint8_t>> SimAutoloader::FramesWritten() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t begin = 0;
  for (const std::size_t end : core_->writtenEnds) {
    frames.emplace_back(core_->writtenBytes.begin() + static_cast<std::ptrdiff_t>(begin),
                        core_->writtenBytes.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return frames;
}

void SimAutoloader::ClearFramesWritten() {
  std::lock_guard lock(core_->mutex);
  core_->writtenBytes.clear();
  core_->writtenEnds.clear();
}

std::string SimAutoloader::devicePath() const {
  return UsbDeviceInterfacePath(identity_);
}

std::string SimAutoloader::readPipePath() const {
  return devicePath().append(kReadPipeSuffix);
}
std::string SimAutoloader::writePipePath() const {
  return devicePath().append(kWritePipeSuffix);
}

bool SimAutoloader::connected() const {
  std::lock_guard lock(core_->mutex);
  return core_->connected;
}

int SimAutoloader::inputDiscs() const {
  std::lock_guard lock(core_->mutex);
  return core_->input;
}

int SimAutoloader::outputDiscs() const {
  std::lock_guard lock(core_->mutex);
  return core_->output;
}

int SimAutoloader::rejectDiscs() const {
  std::lock_guard lock(core_->mutex);
  return core_->reject;
}

bool SimAutoloader::armHoldsDisc() const {
  std::lock_guard lock(core_->mutex);
  return core_->armHoldsDisc;
}

SimAutoloader::Motion SimAutoloader::motion() const {
  std::lock_guard lock(core_->mutex);
  return core_->motion;
}

bool SimAutoloader::armMoving() const {
  std::lock_guard lock(core_->mutex);
  return core_->motion != Motion::kIdle && core_->motion != Motion::kAnswering;
}

bool SimAutoloader::idle() const {
  std::lock_guard lock(core_->mutex);
  return core_->motion == Motion::kIdle && core_->frames.empty();
}

int SimAutoloader::readsWaiting() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.readers();
}

std::vector<std::string> SimAutoloader::Breaches() const {
  std::lock_guard lock(core_->mutex);
  return core_->breaches;
}

int SimAutoloader::framesUnderReply() const {
  std::lock_guard lock(core_->mutex);
  return core_->framesUnderReply;
}

std::shared_ptr<SimFile> SimAutoloader::Open(const std::string& path, std::uint32_t /*access*/,
                                             long& /*error*/) {
  const PipeEnd end = AutoloaderPipeOf(path, devicePath());
  if (end == PipeEnd::kNone) return nullptr;
  const bool reading = end == PipeEnd::kRead;
  std::lock_guard lock(core_->mutex);
  if (!core_->connected) return nullptr;
  if (reading && core_->observer != nullptr) core_->observer->ChannelOpened();
  return std::make_shared<Pipe>(core_, reading, core_->connection);
}

}  // namespace zentrel::sim
