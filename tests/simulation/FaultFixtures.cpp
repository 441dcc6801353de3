#include "tests/simulation/FaultFixtures.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "link/SendCommand.h"
#include "platform/Sync.h"
#include "platform/Types.h"
#include "tests/simulation/Run.h"
#include "tests/support/SimChannel.h"

namespace zentrel::simulation {
namespace {

using Fault = sim::SimAutoloader::Fault;
using std::chrono::milliseconds;

constexpr std::int64_t kStartUpBoundMs = 10 * 60 * 1000;
constexpr std::int64_t kWorkerBoundMs = 5 * 60 * 1000;

// The autoloader's two pipes and the drive's volume, opened as the program
// opens them, for the fixture's worker alone.
struct OwnHandles {
  explicit OwnHandles(Run& run)
      : in(testing::OpenDeviceFile(run.program().desk().machine(),
                                   run.program().desk().autoloader().readPipePath())),
        out(testing::OpenDeviceFile(run.program().desk().machine(),
                                    run.program().desk().autoloader().writePipePath())),
        volume(run.program().desk().machine().CreateFile(run.program().desk().drive().volumePath(),
                                                         platform::kGenericRead, platform::kShareRead, 0)) {}

  // One exchange, as the program's link sends it, without the channel's
  // account of the replies still owed.
  void Send(const link::Frame& frame) const {
    std::string reply;
    link::Send(in.get(), out.get(), frame, reply);
  }
  void EjectTray() const {
    std::uint32_t returned = 0;
    platform::machine().DeviceIoControl(volume.get(), platform::kIoctlStorageEjectMedia, nullptr, 0, 0,
                                        returned);
  }

  platform::UniqueHandle in;
  platform::UniqueHandle out;
  platform::UniqueHandle volume;
};

class Fixture final : public Operator {
 public:
  enum class Kind { kReplyOneBehind, kTrayUnderOwedReply, kFrameAfterQuit };
  explicit Fixture(Kind kind) : kind_(kind) {}

  // The demo's desk; its arm homes for three seconds.
  simexe::Scenario Desk(const RunOptions&) override {
    simexe::Scenario desk;
    desk.initMs = 3000;
    return desk;
  }
  bool SeededDialect() const override { return false; }

  void Play(Run& run) override {
    run.StartProgram();
    // The program's start-up worker ends first: the fixture's is then the
    // only one that talks to the device.
    run.RunUntil([&] { return run.Workers() == 0; }, kStartUpBoundMs);
    if (run.failed()) return;
    const OwnHandles handles(run);
    std::atomic<bool> inStep{false};
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    platform::Thread worker("fixture", [&] {
      // A new channel proves that it is in step first, as the program's does.
      handles.Send(link::CmdStatus);
      inStep = true;
      while (!go && !stop) platform::SleepFor(milliseconds(10), "fixture: waits for its cue");
      CarryOut(handles, stop);
      done = true;
    });
    run.RunUntil([&] { return inStep.load(); }, kWorkerBoundMs);
    if (kind_ == Kind::kReplyOneBehind) run.SetFault(Fault::kLateReplies, "late replies");
    go = true;
    if (kind_ == Kind::kFrameAfterQuit) {
      run.Advance(run.Now() + run.random().Between(1000, 20000));
      run.Close(0, platform::kIdOk);
    }
    run.RunUntil([&] { return done.load(); }, kWorkerBoundMs);
    stop = true;
    worker.join();
  }

 private:
  // The fault itself, on the fixture's worker.
  void CarryOut(const OwnHandles& handles, const std::atomic<bool>& stop) const {
    switch (kind_) {
      case Kind::kReplyOneBehind:
        // The init's read gives up before its reply comes; the next init's
        // read then takes that reply and logs it as its own.
        handles.Send(link::CmdInit);
        handles.Send(link::CmdInit);
        return;
      case Kind::kTrayUnderOwedReply: {
        platform::Thread mover("fixture tray", [&] {
          platform::SleepFor(milliseconds(50), "fixture: lets the init frame go out");
          handles.EjectTray();
        });
        handles.Send(link::CmdInit);
        mover.join();
        return;
      }
      case Kind::kFrameAfterQuit:
        // The poll is decided by a look at the bar, and sent a pause later.
        while (!stop) {
          const bool barred = link::ChannelBarred();
          platform::SleepFor(milliseconds(300), "fixture: between its look and its poll");
          if (barred) return;
          handles.Send(link::CmdStatus);
          platform::SleepFor(milliseconds(200), "fixture: between polls");
        }
        return;
    }
  }

  Kind kind_;
};

struct Named {
  const char* name;
  Fixture::Kind kind;
  const char* property;
};
constexpr Named kFixtures[] = {
    {"fixture/ReplyOneBehind", Fixture::Kind::kReplyOneBehind, "reply"},
    {"fixture/TrayUnderOwedReply", Fixture::Kind::kTrayUnderOwedReply, "tray"},
    {"fixture/FrameAfterQuit", Fixture::Kind::kFrameAfterQuit, "quit"},
};

}  // namespace

std::vector<FaultFixture> FaultFixtures() {
  std::vector<FaultFixture> fixtures;
  for (const Named& named : kFixtures) fixtures.push_back({named.name, named.property});
  return fixtures;
}

std::unique_ptr<Operator> MakeFaultFixture(const std::string& name) {
  for (const Named& named : kFixtures) {
    if (name == named.name) return std::make_unique<Fixture>(named.kind);
  }
  return nullptr;
}

}  // namespace zentrel::simulation
