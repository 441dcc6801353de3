// The scripted autoloader of a replay, through the machine services, under
// the deterministic scheduler (its replies come on the machine's clock): one
// queue per kind of frame, each reply released at its moment of the script;
// frames answered in the order they came, a held one holding those behind
// it until its bound; late replies to the overdue frame; every reply tagged
// and every lost one told, as the model tells them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Handles.h"
#include "sim/DevicePath.h"
#include "sim/ScriptedAutoloader.h"
#include "sim/SimAutoloader.h"
#include "sim/SimMachine.h"
#include "sim/scheduler/Scheduler.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::sim {
namespace {

using platform::ReadResult;
using Reply = ScriptedAutoloader::Reply;

constexpr const char* kIdentity = "vid_7158&pid_0611#6&1a2b3c4d&0&3";
constexpr std::uint32_t kStatusBoundMs = 100;
constexpr std::uint32_t kMechanismBoundMs = 1000;

std::uint32_t Bound(char letter) {
  return letter == 'C' ? kStatusBoundMs : kMechanismBoundMs;
}

// A status exchange takes any reply; a mechanism's, one without braces.
bool TakenAsOwn(const std::string& kind, bool, const std::string& reply) {
  return kind == "C00" || reply.find('{') == std::string::npos;
}

// What the device tells its observer, one event a string.
class Recorder final : public SimAutoloader::Observer {
 public:
  void FrameTaken(std::uint64_t id, const std::vector<std::uint8_t>&) override { Add("frame #", id); }
  void ReplyGiven(std::uint64_t id, const std::string& reply, bool lost) override {
    events.push_back((lost ? "lost #" : "given #") + std::to_string(id) + (lost ? "" : " " + reply));
  }
  void ReplyRead(std::uint64_t id) override { Add("read #", id); }
  void ReadBegun() override {}
  void ChannelOpened() override { events.push_back("opened"); }
  std::vector<std::string> events;

 private:
  void Add(const char* what, std::uint64_t id) { events.push_back(what + std::to_string(id)); }
};

// Runs `body` under the scheduler with a machine, the device and its two
// pipes open.
class Desk {
 public:
  Desk() : device(machine, kIdentity, Bound, TakenAsOwn) {
    zentrel::testing::ResetProcessForTests(&machine);
    machine.SetTimeScale(1);
    machine.AddFileProvider(&device);
    device.SetObserver(&recorder);
    const std::string path = UsbDeviceInterfacePath(kIdentity);
    constexpr std::uint32_t kShared = platform::kShareRead | platform::kShareWrite;
    in.reset(machine.CreateFile(path + "\\PIPE00", platform::kGenericRead, kShared,
                                platform::Machine::kOpenOverlapped));
    out.reset(machine.CreateFile(path + "\\PIPE01", platform::kGenericWrite, kShared,
                                 platform::Machine::kOpenOverlapped));
  }
  ~Desk() {
    in.reset();
    out.reset();
    zentrel::testing::EndTest(&machine);
  }

  bool Send(const std::string& kind) {
    const std::uint8_t parameter = static_cast<std::uint8_t>(std::stoi(kind.substr(1), nullptr, 16));
    const std::vector<std::uint8_t> frame = {0, 0, static_cast<std::uint8_t>(kind[0]), parameter, 0, 0, 0, 0};
    std::uint32_t written = 0;
    return machine.WriteFile(out.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), written);
  }
  // The pieces read until one brings "AT+", joined with ';', or the failed
  // read's result ("<timed out>").
  std::string Read(std::uint32_t timeoutMs) {
    std::string reply;
    for (int pieces = 0; pieces < 16; ++pieces) {
      char buffer[64];
      std::uint32_t bytes = 0;
      if (machine.ReadFile(in.get(), buffer, sizeof buffer, bytes, timeoutMs) != ReadResult::kOk) {
        return reply.empty() ? "<timed out>" : reply + "<timed out>";
      }
      const std::string piece(buffer, bytes);
      reply += (reply.empty() ? "" : ";") + piece;
      if (piece.find("AT+") != std::string::npos) return reply;
    }
    return reply;
  }
  std::uint64_t Now() { return machine.TickCountMs(); }

  SimMachine machine;
  Recorder recorder;
  ScriptedAutoloader device;
  platform::UniqueHandle in, out;
};

template <typename Body>
void Scheduled(Body body) {
  Scheduler scheduler({.seed = 1, .maxSteps = 1'000'000});
  const Outcome outcome = scheduler.Run([&] {
    Desk desk;
    body(desk);
  });
  ASSERT_EQ(outcome.result, Outcome::kFinished) << outcome.report << scheduler.Trace(40);
}

// A reply goes to the next frame of its kind once the position reaches its
// moment; a frame whose reply is not released holds the frames behind it
// until its bound, and its reply is then lost.
TEST(ScriptedAutoloaderTest, RepliesComeInTheFramesOrderAtTheirMoments) {
  Scheduled([](Desk& desk) {
    desk.device.Queue("C00", Reply{"OK:{I1D0T0N05}AT+O", 0, 2, 0, false});
    desk.device.Queue("R01", Reply{"AT+O", 2, 1, 300, false});
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(500), "OK:{I1D0T0N05}AT+O");
    desk.device.Advance(1);
    // The load's reply waits for position 2: the status frame behind it waits too.
    const std::uint64_t written = desk.Now();
    ASSERT_TRUE(desk.Send("R01"));
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(50), "<timed out>");
    EXPECT_EQ(desk.Read(kMechanismBoundMs), "OK:{I1D0T0N05}AT+O");
    EXPECT_GE(desk.Now(), written + kMechanismBoundMs);
    EXPECT_EQ(desk.device.counts().lost, 1u);
    // Released now, it goes to the next load, no sooner than its least delay.
    desk.device.Advance(2);
    const std::uint64_t load = desk.Now();
    ASSERT_TRUE(desk.Send("R01"));
    EXPECT_EQ(desk.Read(1000), "AT+O");
    EXPECT_GE(desk.Now(), load + 300);
  });
}

// Each reply is given, read and told with its frame's id; the one a frame
// never got is told lost; a released reply the position passes is dropped.
TEST(ScriptedAutoloaderTest, TellsEveryReplyAsTheModelTellsIt) {
  Scheduled([](Desk& desk) {
    desk.device.Queue("C00", Reply{"BUSY;OK:{I1D0T0N05}AT+O", 0, 1, 0, false});
    desk.device.Queue("C00", Reply{"OK:{I1D0T1N05}AT+O", 2, 1, 0, false});
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(500), "BUSY;OK:{I1D0T0N05}AT+O");  // in two pieces, as logged
    ASSERT_TRUE(desk.Send("G01"));
    EXPECT_EQ(desk.Read(kMechanismBoundMs + 100), "<timed out>");
    desk.device.Advance(3);  // past the second status reply's moment
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(kStatusBoundMs + 50), "<timed out>");
    EXPECT_EQ(desk.device.counts().dropped, 1u);
  });
}

TEST(ScriptedAutoloaderTest, ObserverHearsOfFramesRepliesAndLosses) {
  std::vector<std::string> events;
  Scheduled([&](Desk& desk) {
    desk.device.Queue("C00", Reply{"OK:{I1D0T0N05}AT+O", 0, 1, 0, false});
    ASSERT_TRUE(desk.Send("R01"));  // nothing released for it: lost once the status frame is answered
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(kMechanismBoundMs + 500), "OK:{I1D0T0N05}AT+O");
    events = desk.recorder.events;
  });
  const std::vector<std::string> expected = {
      "opened", "frame #1", "frame #2", "lost #1", "given #2 OK:{I1D0T0N05}AT+O", "read #2"};
  EXPECT_EQ(events, expected);
}

// A late reply answers the overdue frame a moment after its bound; one the
// waiting frame would not take for its own goes into the pipe at once; one
// that waited in the pipe when the channel opened goes there once released.
TEST(ScriptedAutoloaderTest, LateRepliesComeAfterTheirFramesBound) {
  Scheduled([](Desk& desk) {
    desk.device.Queue(ScriptedAutoloader::kLate, Reply{"OK:{I1D0T0N05}AT+O", 0, 1, 0, false});
    const std::uint64_t written = desk.Now();
    ASSERT_TRUE(desk.Send("C00"));
    EXPECT_EQ(desk.Read(kStatusBoundMs), "<timed out>");
    EXPECT_EQ(desk.Read(1000), "OK:{I1D0T0N05}AT+O");
    EXPECT_GE(desk.Now(), written + kStatusBoundMs + ScriptedAutoloader::kLateAfterBoundMs);
    // A status reply while a load waits: the load's exchange would not take it.
    desk.device.Queue(ScriptedAutoloader::kLate, Reply{"OK:{I1D1T1N05}AT+O", 1, 1, 0, false});
    ASSERT_TRUE(desk.Send("R01"));
    desk.device.Advance(1);
    EXPECT_EQ(desk.Read(50), "OK:{I1D1T1N05}AT+O");
    desk.device.Queue(ScriptedAutoloader::kLate, Reply{"AT+O", 2, 1, 0, true});
    desk.device.Advance(2);
    EXPECT_EQ(desk.Read(50), "AT+O");
    EXPECT_EQ(desk.device.counts().lateGiven, 3u);
  });
}

// Unplugged, the device loses what it owes; handles opened before stay dead.
TEST(ScriptedAutoloaderTest, AnUnplugLosesWhatItOwes) {
  Scheduled([](Desk& desk) {
    ASSERT_TRUE(desk.Send("G01"));
    desk.device.SetConnected(false);
    EXPECT_EQ(desk.device.counts().lost, 1u);
    desk.device.SetConnected(true);
    EXPECT_FALSE(desk.Send("C00"));
  });
}

TEST(ScriptedAutoloaderTest, PiecesAreCutAtTheSemicolonsTheLogJoinedThemWith) {
  const std::string junk(70, 'x');
  struct Row {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Row> rows = {
      {"OK:{I1D0T0N05}AT+O", {"OK:{I1D0T0N05}AT+O"}},
      {"BUSY;OK:{I1D0T0N05}AT+O", {"BUSY", "OK:{I1D0T0N05}AT+O"}},
      {"A;;B;AT+O", {"A;;B", "AT+O"}},  // the parts before the marker share a piece
      {"AT+O;tail", {"AT+O;tail"}},     // from the marker on, one piece completes it
      {junk + ";AT+O", {junk.substr(0, 64), junk.substr(64), "AT+O"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ScriptedAutoloader::Pieces(row.text), row.pieces) << row.text;
}

}  // namespace
}  // namespace zentrel::sim
