#include "sim/SimAutoloader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "sim/DevicePath.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"

namespace zentrel::sim {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ReadResult;

constexpr std::size_t kPieceBytes = 64;
constexpr std::size_t kFrameBytes = 8;

// Writes that are not a frame of the command table get this; it holds
// neither "AT+O" nor a refusal the program looks for.
constexpr const char* kUnknownFrameReply = "AT+E01";

}  // namespace

struct SimAutoloader::Core {
  Core(SimMachine& m, SimDrive& d) : machine(m), drive(d) {}

  // A frame taken, waiting for its mechanism to finish.
  struct Pending {
    Clock::time_point due;
    std::vector<std::uint8_t> frame;
  };

  SimMachine& machine;
  SimDrive& drive;

  mutable std::mutex mutex;
  std::condition_variable changed;  // output, connection or cancellation changed
  Timing timing;
  Fault fault = Fault::kNone;
  bool connected = true;
  int connection = 0;  // raised by every unplug
  int input = 0;
  int output = 0;
  int reject = 0;
  bool armHoldsDisc = false;
  std::deque<Pending> pending;
  std::deque<ScriptedRead> outbox;  // what the read pipe gives, read by read
  std::deque<ScriptedReply> scripts;
  std::vector<std::vector<std::uint8_t>> framesWritten;
  int readsWaiting = 0;

  void Unplug() {
    if (connected) ++connection;
    connected = false;
    pending.clear();
    outbox.clear();
    changed.notify_all();
  }

  std::uint32_t MechanismMs(const std::vector<std::uint8_t>& frame) const {
    if (frame.size() != kFrameBytes) return 0;
    switch (frame[2]) {
      case 'C':
        return timing.statusReplyMs;
      case 'I':
        return timing.initMs;
      case 'R':
        return frame[3] == 0x01 ? timing.loadMs : timing.unloadStepMs;
      case 'G':
        return timing.unloadStepMs;
      default:
        return 0;
    }
  }

  // Carries out every frame whose time has come and queues its reply.
  void Settle(Clock::time_point now) {
    while (!pending.empty() && pending.front().due <= now) {
      Emit(Execute(pending.front().frame));
      pending.pop_front();
    }
  }

  std::string Status() const {
    const SimDrive::TrayView tray = drive.tray();
    // The sensor looks at the tray from above: a disc inside the closed
    // drive is not seen.
    char text[32];
    std::snprintf(text, sizeof text, "OK:{I%cD%cT%cN%02d}AT+O", input > 0 ? '1' : '0',
                  tray.out && tray.disc ? '1' : '0', tray.out ? '1' : '0', std::min(input, 99));
    return text;
  }

  std::string Load() {
    if (armHoldsDisc) return "AT+S12";
    if (input == 0) return "AT+S14";
    const SimDrive::TrayView tray = drive.tray();
    if (!tray.out) return "AT+S10";
    if (tray.disc || !drive.PlaceDisc()) return "AT+S11";
    --input;
    return "AT+O";
  }

  std::string LiftFromTray() {
    if (armHoldsDisc) return "AT+S12";
    if (!drive.LiftDisc()) return "AT+S00";
    armHoldsDisc = true;
    return "AT+O";
  }

  std::string DropInto(int& bin) {
    if (!armHoldsDisc) return "AT+S00";
    armHoldsDisc = false;
    ++bin;
    return "AT+O";
  }

  std::string Execute(const std::vector<std::uint8_t>& frame) {
    if (frame.size() != kFrameBytes || frame[0] != 0 || frame[1] != 0 ||
        std::any_of(frame.begin() + 4, frame.end(), [](std::uint8_t b) { return b != 0; })) {
      return kUnknownFrameReply;
    }
    const char letter = static_cast<char>(frame[2]);
    const std::uint8_t parameter = frame[3];
    const bool moves = letter == 'R' || letter == 'G';
    if (moves && fault == Fault::kRefusals) return "AT+S05";
    if (letter == 'C' && parameter == 0x00) return Status();
    if (letter == 'I' && parameter == 0x00) return "AT+O";
    if (letter == 'R' && parameter == 0x01) return Load();
    if (letter == 'G' && (parameter == 0x01 || parameter == 0x99)) return LiftFromTray();
    if (letter == 'R' && parameter == 0x02) return DropInto(output);
    if (letter == 'R' && parameter == 0x03) return DropInto(reject);
    return kUnknownFrameReply;
  }

  void QueuePieces(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
      outbox.push_back(Piece(text.substr(at, kPieceBytes)));
    }
  }

  // Queues a reply as the read pipe gives it, faults applied.
  void Emit(const std::string& reply) {
    if (fault == Fault::kGarbage) {
      std::string junk(kPieceBytes, '\0');
      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(0x80 + i);
      outbox.push_back(Piece(junk));
      outbox.push_back(Piece("\x01#?~\x7f"));
    }
    const std::size_t marker = reply.find("AT+");
    if (fault == Fault::kSplitMarker && marker != std::string::npos) {
      QueuePieces(reply.substr(0, marker + 1));
      QueuePieces(reply.substr(marker + 1));
    } else {
      QueuePieces(reply);
    }
    changed.notify_all();
  }
};

// One handle on a pipe. Its cancellations are its own; the device behind it
// is shared.
class SimAutoloader::Pipe final : public SimFile {
 public:
  Pipe(std::shared_ptr<Core> core, bool reading, int connection)
      : core_(std::move(core)), reading_(reading), connection_(connection) {}

  bool Write(const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    std::lock_guard lock(core_->mutex);
    if (reading_ || !Alive() || core_->fault == Fault::kFailingWrite) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> frame(bytes, bytes + size);
    core_->framesWritten.push_back(frame);
    bytesWritten = size;
    if (!core_->scripts.empty()) {
      for (ScriptedRead& read : core_->scripts.front()) core_->outbox.push_back(std::move(read));
      core_->scripts.pop_front();
      core_->changed.notify_all();
      return true;
    }
    if (core_->fault == Fault::kNoReply) return true;
    if (core_->fault == Fault::kUnplugMidExchange) {
      core_->fault = Fault::kNone;
      core_->Unplug();
    } else {
      const auto due =
          Clock::now() + std::chrono::milliseconds(core_->machine.Scaled(core_->MechanismMs(frame)));
      core_->pending.push_back({due, std::move(frame)});
      core_->changed.notify_all();
    }
    return true;
  }

  ReadResult Read(void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                  std::uint32_t timeoutMs) override {
    bytesRead = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(core_->mutex);
    const int cancellation = cancellations_;
    for (;;) {
      if (!reading_ || !Alive()) return ReadResult::kFailed;
      if (cancellations_ != cancellation) return ReadResult::kCancelled;
      switch (core_->fault) {
        case Fault::kFailingReads:
          return ReadResult::kFailed;
        case Fault::kEmptyReads:
          return ReadResult::kOk;
        case Fault::kEndlessPieces:
          return Deliver(Piece("BUSY"), buffer, size, bytesRead);
        default:
          break;
      }
      const auto now = Clock::now();
      core_->Settle(now);
      if (!core_->outbox.empty()) {
        ScriptedRead read = std::move(core_->outbox.front());
        core_->outbox.pop_front();
        // A piece longer than the read leaves its rest for the next read.
        if (read.kind == ScriptedRead::Kind::kPiece && read.bytes.size() > size) {
          core_->outbox.push_front(Piece(read.bytes.substr(size)));
          read.bytes.resize(size);
        }
        return Deliver(read, buffer, size, bytesRead);
      }
      if (now >= deadline) return ReadResult::kTimedOut;
      auto wake = deadline;
      if (!core_->pending.empty()) wake = std::min(wake, core_->pending.front().due);
      ++core_->readsWaiting;
      core_->changed.wait_until(lock, wake);
      --core_->readsWaiting;
    }
  }

  void Cancel() override {
    std::lock_guard lock(core_->mutex);
    ++cancellations_;
    core_->changed.notify_all();
  }

 private:
  bool Alive() const { return core_->connected && core_->connection == connection_; }

  static ReadResult Deliver(const ScriptedRead& read, void* buffer, std::uint32_t size,
                            std::uint32_t& bytesRead) {
    switch (read.kind) {
      case ScriptedRead::Kind::kFail:
        return ReadResult::kFailed;
      case ScriptedRead::Kind::kEmpty:
        return ReadResult::kOk;
      case ScriptedRead::Kind::kPiece:
        break;
    }
    bytesRead = static_cast<std::uint32_t>(std::min<std::size_t>(size, read.bytes.size()));
    std::memcpy(buffer, read.bytes.data(), bytesRead);
    return ReadResult::kOk;
  }

  std::shared_ptr<Core> core_;
  const bool reading_;
  const int connection_;
  int cancellations_ = 0;  // guarded by core_->mutex
};

SimAutoloader::SimAutoloader(SimMachine& machine, SimDrive& drive, std::string identity)
    : identity_(std::move(identity)), core_(std::make_shared<Core>(machine, drive)) {}

SimAutoloader::~SimAutoloader() = default;

void SimAutoloader::SetTiming(const Timing& timing) {
  std::lock_guard lock(core_->mutex);
  core_->timing = timing;
}

void SimAutoloader::SetInputDiscs(int count) {
  std::lock_guard lock(core_->mutex);
  core_->input = std::max(count, 0);
}

void SimAutoloader::AddInputDiscs(int count) {
  std::lock_guard lock(core_->mutex);
  core_->Settle(Clock::now());
  core_->input = std::max(core_->input + count, 0);
}

void SimAutoloader::SetFault(Fault fault) {
  std::lock_guard lock(core_->mutex);
  core_->fault = fault;
  core_->changed.notify_all();
}

void SimAutoloader::SetConnected(bool connected) {
  std::lock_guard lock(core_->mutex);
  if (!connected) {
    core_->Unplug();
  } else {
    core_->connected = true;
  }
}

void SimAutoloader::QueueReply(ScriptedReply reply) {
  std::lock_guard lock(core_->mutex);
  core_->scripts.push_back(std::move(reply));
}

std::vector<std::vector<std::uint8_t>> SimAutoloader::FramesWritten() const {
  std::lock_guard lock(core_->mutex);
  return core_->framesWritten;
}

void SimAutoloader::ClearFramesWritten() {
  std::lock_guard lock(core_->mutex);
  core_->framesWritten.clear();
}

std::string SimAutoloader::devicePath() const {
  return UsbDeviceInterfacePath(identity_);
}

std::string SimAutoloader::readPipePath() const {
  return devicePath() + "\\PIPE00";
}
std::string SimAutoloader::writePipePath() const {
  return devicePath() + "\\PIPE01";
}

bool SimAutoloader::connected() const {
  std::lock_guard lock(core_->mutex);
  return core_->connected;
}

int SimAutoloader::inputDiscs() const {
  std::lock_guard lock(core_->mutex);
  core_->Settle(Clock::now());
  return core_->input;
}

int SimAutoloader::outputDiscs() const {
  std::lock_guard lock(core_->mutex);
  core_->Settle(Clock::now());
  return core_->output;
}

int SimAutoloader::rejectDiscs() const {
  std::lock_guard lock(core_->mutex);
  core_->Settle(Clock::now());
  return core_->reject;
}

bool SimAutoloader::armHoldsDisc() const {
  std::lock_guard lock(core_->mutex);
  core_->Settle(Clock::now());
  return core_->armHoldsDisc;
}

int SimAutoloader::readsWaiting() const {
  std::lock_guard lock(core_->mutex);
  return core_->readsWaiting;
}

std::shared_ptr<SimFile> SimAutoloader::Open(const std::string& path, std::uint32_t /*access*/) {
  const std::string device = devicePath();
  const bool reading = SameDevicePath(path, readPipePath()) || SameDevicePath(path, device + "\\0");
  const bool writing = SameDevicePath(path, writePipePath()) || SameDevicePath(path, device + "\\1");
  if (!reading && !writing) return nullptr;
  std::lock_guard lock(core_->mutex);
  if (!core_->connected) return nullptr;
  return std::make_shared<Pipe>(core_, reading, core_->connection);
}

}  // namespace zentrel::sim
