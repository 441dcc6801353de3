// The end of the process while a worker still runs. When main returns,
// exit() runs the destructors of the static objects, and only afterwards
// does the process stop its threads; a worker that outlived the program's
// grace uses the process-wide objects all that time, so none of them may be
// destroyed.
//
// The test's child process arms a hook that the C library calls after every
// static object's destructor (a function of the executable's destructor
// list), lets a worker go from there and checks what it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "discovery/Selection.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "platform/Sync.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LogReading.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/SimChannel.h"

namespace {

using namespace zentrel;

// The machine and the log files of the child process; never destroyed.
struct World {
  zentrel::testing::MemoryLogFiles logFiles;
  sim::SimMachine machine;
  sim::SimDrive drive{machine, 'E'};
  sim::SimAutoloader loader{machine, drive};

  World() {
    machine.AddFileProvider(&drive);
    machine.AddFileProvider(&loader);
  }
};
World* world = nullptr;

enum Stage { kIdle, kArmed, kGo, kDone };
std::atomic<Stage> stage{kIdle};
// Plain buffers: they must outlive the static destructors themselves.
char replyBeforeExit[64];
char replyAfterExit[64];

constexpr int kStateDestroyed = 3;
constexpr int kWorkerFailed = 4;

void CopyReply(const std::string& reply, char (&buffer)[64]) {
  std::snprintf(buffer, sizeof buffer, "%s", reply.c_str());
}

// What a late workflow does: an exchange (the channel and `lastReply`), a
// discovery unit (the discovery lock and the topology) and a log line.
void LateWorker() {
  while (stage.load() != kGo) std::this_thread::yield();
  CopyReply(link::Exchange(link::CmdStatus).reply, replyAfterExit);
  discovery::ScanAndFindDevices(0x4242);
  WriteLog("worker after the end");
  stage = kDone;
}

// Runs after the static destructors of the armed child process.
__attribute__((destructor)) void AfterStaticDestructors() {
  if (stage.load() != kArmed) return;
  // A destroyed std::string has given its buffer back to the allocator,
  // which writes its own bookkeeping into it.
  if (std::strcmp(controllerState().lastReply.c_str(), replyBeforeExit) != 0) {
    std::fputs("ControllerState was destroyed at exit\n", stderr);
    _exit(kStateDestroyed);
  }
  stage = kGo;
  while (stage.load() != kDone) std::this_thread::yield();
  if (std::strcmp(replyAfterExit, replyBeforeExit) != 0) {
    std::fprintf(stderr, "the late exchange got \"%s\"\n", replyAfterExit);
    _exit(kWorkerFailed);
  }
}

TEST(ProcessEndTest, AWorkerStillRunningWhileTheProcessExitsFindsTheProcessWideObjectsIntact) {
  EXPECT_EXIT(
      {
        world = new World;
        platform::InstallMachine(&world->machine);
        ResetLogForTests(world->logFiles, zentrel::testing::FixedLogTime);
        OpenLog();
        if (!zentrel::testing::OpenChannelTo(world->machine, world->loader)) _exit(1);
        CopyReply(link::Exchange(link::CmdStatus).reply, replyBeforeExit);
        // Longer than a short string's inner buffer: the reply lives on the heap.
        if (std::strlen(replyBeforeExit) <= 15) _exit(2);
        platform::Thread("late worker", LateWorker).detach();
        stage = kArmed;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
