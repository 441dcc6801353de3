#include "sim/ScriptedAutoloader.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/Sync.h"
#include "sim/DevicePath.h"
#include "sim/ReadQueue.h"
#include "sim/SimMachine.h"

namespace zentrel::sim {
namespace {

constexpr std::size_t kPieceBytes = 64;
constexpr std::size_t kFrameBytes = 8;

// "C00" for the status frame: its letter and parameter, as the log names it.
std::string KindOf(const std::vector<std::uint8_t>& frame) {
  if (frame.size() != kFrameBytes || frame[0] != 0 || frame[1] != 0 ||
      std::any_of(frame.begin() + 4, frame.end(), [](std::uint8_t b) { return b != 0; })) {
    return "?";
  }
  char kind[8];
  std::snprintf(kind, sizeof kind, "%c%02X", static_cast<char>(frame[2]), static_cast<unsigned>(frame[3]));
  return kind;
}

bool Completes(std::string_view piece) {
  return piece.find("AT+") != std::string_view::npos;
}

// `text` in pieces of at most 64 bytes; an empty text is a piece that
// begins with NUL.
void Cut(std::string_view text, std::vector<std::string>& pieces) {
  if (text.empty()) pieces.emplace_back(1, '\0');
  for (std::size_t at = 0; at < text.size(); at += kPieceBytes)
    pieces.emplace_back(text.substr(at, kPieceBytes));
}

}  // namespace

struct ScriptedAutoloader::Core : std::enable_shared_from_this<Core> {
  Core(SimMachine& m, std::function<std::uint32_t(char)> bound, TakenAsOwn taken)
      : machine(m), boundMs(std::move(bound)), takenAsOwn(std::move(taken)) {}

  // A queued reply and how many of its frames it has been given to.
  struct Queued {
    Reply reply;
    std::uint32_t taken = 0;
    std::uint64_t NextAfter() const { return reply.after + taken; }
  };

  // The one reply a frame gets: its text, due its least delay after the frame.
  struct Answer {
    std::string text;
    std::uint32_t leastDelayMs;
  };

  struct Frame {
    std::uint64_t id;
    std::string kind;
    std::uint64_t writtenMs;
    std::uint64_t untilMs;   // its bound
    std::uint64_t position;  // the script's when it came
    bool first;              // the first frame since a reply handle was opened
    bool overdue = false;
    std::optional<Answer> answer;  // taken from its queue
  };

  SimMachine& machine;
  const std::function<std::uint32_t(char)> boundMs;
  const TakenAsOwn takenAsOwn;
  mutable platform::Mutex mutex{"scripted autoloader", platform::LockPoint::kQuiet};
  bool gone = false;
  bool connected = true;
  int connection = 0;  // raised by every unplug
  std::uint64_t position = 0;
  std::uint64_t lastFrameId = 0;
  bool channelOpened = false;  // no frame since a reply handle was opened
  std::deque<Frame> frames;
  std::map<std::string, std::deque<Queued>> queues;
  ReadQueue pipe;
  std::set<std::uint64_t> wakes;  // the times Process is scheduled to run again
  std::set<std::uint64_t> stuck;  // frames whose reads ignore their cancellation
  std::vector<Unanswered> unanswered;
  SimAutoloader::Observer* observer = nullptr;
  Counts counts;

  // --- With `mutex` held ---------------------------------------------------

  bool Released(const std::deque<Queued>& queue) const {
    return !queue.empty() && queue.front().NextAfter() <= position;
  }

  // The next reply of `queue`, taken.
  static Answer Take(std::deque<Queued>& queue) {
    Queued& front = queue.front();
    Answer answer{front.reply.text, front.taken == 0 ? front.reply.leastDelayMs : 0};
    if (++front.taken == front.reply.times) queue.pop_front();
    return answer;
  }

  // Replies whose moment the position has passed were written without the
  // device: they would answer a later exchange with an earlier line's text.
  void DropPassedOver() {
    for (auto& [kind, queue] : queues) {
      while (!queue.empty() && queue.front().NextAfter() < position) {
        Take(queue);
        ++counts.dropped;
      }
    }
  }

  void Give(const std::string& text, std::uint64_t id) {
    bool tagged = false;
    for (std::string& piece : Pieces(text)) {
      PipeRead read{PipeRead::Kind::kPiece, std::move(piece), 0};
      if (!tagged && id != 0 && Completes(read.bytes)) {
        read.answers = id;
        tagged = true;
      }
      pipe.Push(std::move(read));
    }
    if (observer != nullptr && id != 0) observer->ReplyGiven(id, text, false);
  }

  void Lose(const Frame& frame) {
    ++counts.lost;
    if (observer != nullptr) observer->ReplyGiven(frame.id, {}, true);
  }

  // A released late reply: given now, or false when it must wait (until
  // `dueMs`, 0: until a frame comes).
  bool GiveLate(std::uint64_t now, std::uint64_t& dueMs) {
    const Reply& late = queues[kLate].front().reply;
    dueMs = 0;
    std::uint64_t answers = 0;
    if (!late.intoPipe) {
      if (frames.empty()) return false;
      Frame& oldest = frames.front();
      if (oldest.overdue || takenAsOwn(oldest.kind, oldest.first, late.text)) {
        dueMs = std::max(oldest.untilMs + kLateAfterBoundMs, now);
        if (dueMs > now) return false;
        answers = oldest.id;
        frames.pop_front();
      }
    }
    Give(Take(queues[kLate]).text, answers);
    ++counts.lateGiven;
    return true;
  }

  // Answers what can be answered now, in the order the frames came, and
  // comes back when the next reply is due or the next bound passes.
  void Process() {
    if (gone) return;
    DropPassedOver();
    const std::uint64_t now = machine.TickCountMs();
    while (true) {
      if (Released(queues[kLate])) {
        std::uint64_t dueMs = 0;
        if (GiveLate(now, dueMs)) continue;
        if (dueMs > 0) ComeBackAt(dueMs, now);
        return;
      }
      auto next = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return !f.overdue; });
      if (next == frames.end()) return;
      Frame& frame = *next;
      std::deque<Queued>& queue = queues[frame.kind];
      if (!frame.answer && Released(queue)) frame.answer = Take(queue);
      if (frame.answer) {
        const std::uint64_t due = frame.writtenMs + std::max(frame.answer->leastDelayMs, kAnswerMs);
        if (due > now) return ComeBackAt(due, now);
        // The frames before it were never answered: their replies are lost.
        while (&frames.front() != &frame) {
          Lose(frames.front());
          frames.pop_front();
        }
        ++counts.answered;
        Give(frame.answer->text, frame.id);
        frames.pop_front();
        continue;
      }
      if (now < frame.untilMs) return ComeBackAt(frame.untilMs, now);
      frame.overdue = true;
      unanswered.push_back({frame.id, frame.position});
    }
  }

  void ComeBackAt(std::uint64_t atMs, std::uint64_t now) {
    if (!wakes.insert(atMs).second) return;
    machine.Schedule(static_cast<std::uint32_t>(atMs - now), [weak = weak_from_this(), atMs] {
      if (auto core = weak.lock()) {
        std::lock_guard lock(core->mutex);
        core->wakes.erase(atMs);
        core->Process();
      }
    });
  }

  // The newest frame without its reply, the one a reader waits for, is one
  // whose read the driver keeps: once, for the read cancelled now.
  bool WaitsInVain() {
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
      if (!frame->answer) return stuck.erase(frame->id) != 0;
    }
    return false;
  }

  void Unplug() {
    if (connected) ++connection;
    connected = false;
    for (const Frame& frame : frames) Lose(frame);
    frames.clear();
    pipe.FailAll();
  }
};

// One handle on a pipe; the device behind it is shared.
class ScriptedAutoloader::Pipe final : public SimFile {
 public:
  Pipe(std::shared_ptr<Core> core, bool reading, int connection)
      : core_(std::move(core)), reading_(reading), connection_(connection) {}

  const void* Object() const override {
    return reading_ ? static_cast<const void*>(&core_->pipe) : static_cast<const void*>(&core_->frames);
  }

  bool Write(const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    std::lock_guard lock(core_->mutex);
    if (reading_ || !Alive()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::vector<std::uint8_t> frame(bytes, bytes + size);
    bytesWritten = size;
    const std::uint64_t id = ++core_->lastFrameId;
    ++core_->counts.frames;
    if (core_->observer != nullptr) core_->observer->FrameTaken(id, frame);
    const std::string kind = KindOf(frame);
    const std::uint64_t now = core_->machine.TickCountMs();
    core_->frames.push_back({id, kind, now, now + core_->boundMs(kind[0]), core_->position,
                             core_->channelOpened, false, std::nullopt});
    core_->channelOpened = false;
    core_->Process();
    return true;
  }

  std::shared_ptr<SimRead> BeginRead(std::uint32_t size, bool synchronous) override {
    std::lock_guard lock(core_->mutex);
    if (!reading_ || !Alive()) return SimFile::BeginRead(size, synchronous);
    if (core_->observer != nullptr) core_->observer->ReadBegun();
    return core_->pipe.Begin(size, synchronous, this);
  }

  void CancelReads() override {
    std::lock_guard lock(core_->mutex);
    core_->pipe.Cancel(this, core_->WaitsInVain() ? ReadQueue::CancelPolicy::kUntilClose
                                                  : ReadQueue::CancelPolicy::kHonoured);
  }

  void Cleanup() override {
    std::lock_guard lock(core_->mutex);
    core_->pipe.Cleanup(this, ReadQueue::CancelPolicy::kHonoured);
  }

  void Delivered(std::uint64_t answers) override {
    SimAutoloader::Observer* observer;
    {
      std::lock_guard lock(core_->mutex);
      observer = core_->observer;
    }
    if (observer != nullptr && answers != 0) observer->ReplyRead(answers);
  }

 private:
  bool Alive() const { return core_->connected && core_->connection == connection_; }

  std::shared_ptr<Core> core_;
  const bool reading_;
  const int connection_;
};

ScriptedAutoloader::ScriptedAutoloader(SimMachine& machine, std::string identity,
                                       std::function<std::uint32_t(char)> boundMs,
                                       ScriptedAutoloader::TakenAsOwn takenAsOwn)
    : identity_(std::move(identity)),
      core_(std::make_shared<Core>(machine, std::move(boundMs), std::move(takenAsOwn))) {}

ScriptedAutoloader::~ScriptedAutoloader() {
  std::lock_guard lock(core_->mutex);
  core_->gone = true;
  core_->pipe.FailAll();
}

void ScriptedAutoloader::Queue(const std::string& kind, Reply reply) {
  std::lock_guard lock(core_->mutex);
  if (reply.times == 0) return;
  core_->queues[kind].push_back({std::move(reply), 0});
  core_->Process();
}

void ScriptedAutoloader::Advance(std::uint64_t position) {
  std::lock_guard lock(core_->mutex);
  core_->position = std::max(core_->position, position);
  core_->Process();
}

void ScriptedAutoloader::SetObserver(SimAutoloader::Observer* observer) {
  std::lock_guard lock(core_->mutex);
  core_->observer = observer;
}

void ScriptedAutoloader::SetConnected(bool connected) {
  std::lock_guard lock(core_->mutex);
  if (!connected) {
    core_->Unplug();
  } else {
    core_->connected = true;
  }
}

void ScriptedAutoloader::SetStuck(std::set<std::uint64_t> frames) {
  std::lock_guard lock(core_->mutex);
  core_->stuck = std::move(frames);
}

std::vector<ScriptedAutoloader::Unanswered> ScriptedAutoloader::unanswered() const {
  std::lock_guard lock(core_->mutex);
  return core_->unanswered;
}

ScriptedAutoloader::Counts ScriptedAutoloader::counts() const {
  std::lock_guard lock(core_->mutex);
  return core_->counts;
}

std::string ScriptedAutoloader::Waiting() const {
  std::lock_guard lock(core_->mutex);
  for (const Core::Frame& frame : core_->frames) {
    if (!frame.overdue) return frame.answer ? std::string() : frame.kind;
  }
  return {};
}

// The log joins a reply's pieces with ';', so its semicolons are where the
// pieces may have ended: pieces are cut there, each as long as it may be,
// and everything from the first part that holds "AT+" goes in the last
// piece, which completes the reply.
std::vector<std::string> ScriptedAutoloader::Pieces(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t semicolon = text.find(';', from);
    parts.push_back(text.substr(from, semicolon - from));
    if (semicolon == std::string::npos) break;
    from = semicolon + 1;
  }
  const auto completing = std::find_if(parts.begin(), parts.end(), Completes);
  std::vector<std::string> pieces;
  std::string piece;
  bool begun = false;
  for (auto part = parts.begin(); part != completing; ++part) {
    if (begun && piece.size() + 1 + part->size() <= kPieceBytes) {
      piece += ';' + *part;
      continue;
    }
    if (begun) Cut(piece, pieces);
    piece = *part;
    begun = true;
  }
  if (begun) Cut(piece, pieces);
  std::string last;
  for (auto part = completing; part != parts.end(); ++part) last += (part == completing ? "" : ";") + *part;
  if (completing != parts.end()) Cut(last, pieces);
  return pieces;
}

std::shared_ptr<SimFile> ScriptedAutoloader::Open(const std::string& path, std::uint32_t, long&) {
  const PipeEnd end = AutoloaderPipeOf(path, UsbDeviceInterfacePath(identity_));
  if (end == PipeEnd::kNone) return nullptr;
  const bool reading = end == PipeEnd::kRead;
  std::lock_guard lock(core_->mutex);
  if (!core_->connected) return nullptr;
  if (reading) {
    core_->channelOpened = true;
    if (core_->observer != nullptr) core_->observer->ChannelOpened();
  }
  return std::make_shared<Pipe>(core_, reading, core_->connection);
}

}  // namespace zentrel::sim
