// The simulated ALX autoloader behind its two USB pipes: PIPE01 takes the
// 8-byte command frames, PIPE00 gives the replies in pieces of at most 64
// bytes. Physically it has an input stack, an arm that carries one disc, an
// output bin and a reject bin; its sensors and its arm work on the tray of a
// SimDrive.
//
// Commands the mechanism carries out (letter and parameter):
//   C 00  status: "OK:{I<i>D<d>T<t>N<nn>}AT+O", sensors at positions 5, 7, 9
//         (<i> discs wait in the input, <d> a disc lies on the open tray,
//         <t> the tray is out; each '1' or '0'), <nn> the input count
//   I 00  init: homes the arm (a disc it holds goes to the reject bin): "AT+O"
//   R 01  load: the arm takes the next input disc and drops it onto the open
//         tray: "AT+O"; refused with "AT+S14" (input empty), "AT+S10" (tray
//         in), "AT+S11" (a disc already on the tray), "AT+S12" (the arm
//         holds a disc)
//   G 01, G 99  unload step 1: the arm lifts the disc off the open tray:
//         "AT+O"; "AT+S00" when no disc lies on an open tray, "AT+S12" when
//         the arm already holds one
//   R 02, R 03  unload step 2: the arm drops its disc into the output (02)
//         or the reject bin (03): "AT+O"; "AT+S00" when it holds none
// Any other frame, or 8 bytes that do not have the frame's layout: "AT+E01".
// A motion that meets the tray closed (it closed under the arm): "AT+E02".
//
// A command is judged when its frame arrives: a refusal is answered after
// the status time; an accepted command moves the arm for its mechanical
// time, and its reply comes when the motion ends, whoever is reading then.
// A reply nobody reads waits in the pipe for the next reader. Unplugging the
// USB cable stops no motion (the autoloader has its own power); only the
// reply is lost.
//
// The machine's physical invariants are checked at every step, and every
// breach is kept with the event that caused it (Breaches): discs are never
// created or lost (input + arm + tray + output + reject changes only by
// what a person adds), the tray never closes on the arm while it works over
// the tray, and the arm never drops a disc on a closed or occupied tray.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/ReadQueue.h"
#include "sim/SimFile.h"

namespace zentrel::sim {

class SimMachine;
class SimDrive;

class SimAutoloader final : public SimFileProvider {
 public:
  // "<vid and pid>#<instance>", as it appears in the USB device path.
  static constexpr const char* kDefaultIdentity = "vid_7158&pid_0611#6&1a2b3c4d&0&3";

  // Mechanical timings in milliseconds on the machine's clock: the time from
  // a frame to its reply. Zero in unit tests, seconds in the demo.
  struct Timing {
    std::uint32_t statusReplyMs = 0;  // also every refusal
    std::uint32_t initMs = 0;
    std::uint32_t loadMs = 0;
    std::uint32_t unloadStepMs = 0;
  };

  // Faults on demand; each lasts until it is replaced, except
  // kUnplugMidExchange, which fires once.
  enum class Fault {
    kNone,
    kNoReply,            // frames are taken but never answered: reads time out
    kSplitMarker,        // every reply is cut so that "AT+" straddles two pieces
    kGarbage,            // two junk pieces (64 bytes without NUL, then 5) before every reply
    kEndlessPieces,      // every read brings "BUSY" at once, for ever
    kFailingReads,       // every read fails at once
    kEmptyReads,         // every read succeeds with 0 bytes
    kFailingWrite,       // every write fails
    kRefusals,           // load and unload frames are refused with "AT+S05"
    kUnplugMidExchange,  // the next frame is taken, then the device is unplugged before it answers
    kLateReplies,        // every reply comes only after the read waiting for it gave up
    kStuckRead,          // frames are not answered, and the driver ignores the cancellation
                         // of a read: it ends only when its handle is closed
    kHungRead,           // as kStuckRead, but not even a close ends the read (only an unplug)
  };

  // The device's manner of answering, within the written reply forms, asked
  // for each frame as the device takes it (with the device's lock held, in
  // the order the frames come): a seeded simulation plays many devices
  // through it. Without one the device answers plainly.
  class Dialect {
   public:
    virtual ~Dialect() = default;
    // A command that moves the mechanism is refused with this reply instead
    // (empty: carried out).
    virtual std::string Refusal(const std::vector<std::uint8_t>& frame) = 0;
    // How long the frame takes before its reply, given the model's time.
    virtual std::uint32_t ReplyMs(const std::vector<std::uint8_t>& frame, std::uint32_t modelMs) = 0;
    // How `reply` goes into the pipe: the pieces of at most 64 bytes in
    // order (no pieces: the reply is lost), and whether it waits until the
    // read waiting for it has given up.
    struct Delivery {
      std::vector<std::string> pieces;
      bool late = false;
    };
    virtual Delivery Deliver(const std::vector<std::uint8_t>& frame, const std::string& reply) = 0;
  };

  // Follows the device for a checker: each frame taken gets an id, and the
  // reply to it carries that id into the pipe (on the piece that completes
  // it) and to the program.
  class Observer {
   public:
    virtual ~Observer() = default;
    // With the device's lock held.
    virtual void FrameTaken(std::uint64_t id, const std::vector<std::uint8_t>& frame) = 0;
    // The reply to frame `id` went into the pipe, or was lost (by the
    // dialect, a fault or an unplug). With the device's lock held.
    virtual void ReplyGiven(std::uint64_t id, const std::string& reply, bool lost) = 0;
    // The piece completing the reply to frame `id` reached the program, on
    // the thread that read it.
    virtual void ReplyRead(std::uint64_t id) = 0;
    // A read of the reply pipe begins, on the reading thread, with the
    // device's lock held.
    virtual void ReadBegun() = 0;
    // A handle on the reply pipe was opened: a new channel, on the opening
    // thread, with the device's lock held.
    virtual void ChannelOpened() = 0;
  };

  // How long after a read gave up a late reply comes (kLateReplies).
  static constexpr std::uint32_t kLateReplyMs = 200;

  // One read as a script gives it (a piece of at most 64 bytes).
  using ScriptedRead = PipeRead;
  using ScriptedReply = std::vector<ScriptedRead>;
  static ScriptedRead Piece(std::string bytes) { return {ScriptedRead::Kind::kPiece, std::move(bytes)}; }
  static ScriptedRead FailedRead() { return {ScriptedRead::Kind::kFail, {}}; }
  static ScriptedRead EmptyRead() { return {ScriptedRead::Kind::kEmpty, {}}; }

  // The drive must outlive the autoloader and every handle opened on it.
  SimAutoloader(SimMachine& machine, SimDrive& drive, std::string identity = kDefaultIdentity);
  ~SimAutoloader() override;
  SimAutoloader(const SimAutoloader&) = delete;
  SimAutoloader& operator=(const SimAutoloader&) = delete;

  // --- Set-up and the world outside the program --------------------------
  void SetTiming(const Timing& timing);
  // Sets the input stack to `count` discs, as a person would.
  void SetInputDiscs(int count);
  // Puts `count` more discs on the input stack, as an operator would while
  // the autoloader works: one step, so no load in progress is lost.
  void AddInputDiscs(int count);
  void SetFault(Fault fault);
  // Not owned; null: plain answers, nobody watching. Set before the device
  // is used.
  void SetDialect(Dialect* dialect);
  void SetObserver(Observer* observer);
  // Unplugged: the pipes do not open; reads and writes on open handles fail
  // at once, a blocked read ends with failure, replies not yet read are lost.
  // Handles opened before an unplug stay dead after the next plug-in.
  void SetConnected(bool connected);

  // --- Script mode, for tests ----------------------------------------------
  // The next frame written gets this reply instead of the model's (nothing
  // moves), `delayMs` on the machine's clock after the frame; replies queue
  // up, one per frame.
  void QueueReply(ScriptedReply reply, std::uint32_t delayMs = 0);
  // Every frame written, in order.
  std::vector<std::vector<std::uint8_t>> FramesWritten() const;
  void ClearFramesWritten();

  // --- Observation ---------------------------------------------------------
  const std::string& identity() const { return identity_; }
  std::string devicePath() const;     // "\\?\usb#<identity>#{a5dcbf10-...}"
  std::string readPipePath() const;   // device path + "\PIPE00"
  std::string writePipePath() const;  // device path + "\PIPE01"
  bool connected() const;
  int inputDiscs() const;
  int outputDiscs() const;
  int rejectDiscs() const;
  bool armHoldsDisc() const;
  // The arm is moving (a command is being carried out).
  bool armMoving() const;
  // Every frame taken has been answered (or its reply lost): nothing is
  // being carried out and nothing waits to be.
  bool idle() const;
  // Reads the driver holds right now (also reads given up by the machine),
  // for tests that act on a waiting exchange.
  int readsWaiting() const;
  // Every breach of the physical invariants so far, each with the event that
  // caused it. Empty on a machine that was treated well.
  std::vector<std::string> Breaches() const;
  // Mechanism frames (I, R, G) written while the device was still making
  // the reply to an earlier frame (carrying it out, or it waited its turn):
  // a program that does so has lost track of the device. A status frame
  // then is no mistake, and is not counted.
  int framesUnderReply() const;

  // --- SimFileProvider -----------------------------------------------------
  // Also takes the fallback paths of the interface search: the device path
  // with "\0" (read) or "\1" (write) appended. Case-insensitive.
  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) override;

 private:
  struct Core;
  class Pipe;
  const std::string identity_;
  std::shared_ptr<Core> core_;
};

}  // namespace zentrel::sim
