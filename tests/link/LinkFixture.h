// A simulated autoloader on drive E:, its channel open as device selection
// opens it, and the event log kept in memory so that tests can read back
// what was logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "log/EventLog.h"
#include "platform/Handles.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LogReading.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "tests/support/SimChannel.h"

namespace zentrel::link::testing {

// A frame as tests name it: "G99" for 00 00 'G' 99 00 00 00 00, the bytes in
// hexadecimal for anything else.
inline std::string FrameName(const std::vector<std::uint8_t>& frame) {
  char text[64];
  if (frame.size() == 8 && frame[0] == 0 && frame[1] == 0 && frame[4] == 0 && frame[5] == 0 &&
      frame[6] == 0 && frame[7] == 0) {
    std::snprintf(text, sizeof text, "%c%02X", frame[2], frame[3]);
    return text;
  }
  std::string hex;
  for (std::uint8_t byte : frame) {
    std::snprintf(text, sizeof text, "%02X ", byte);
    hex += text;
  }
  return hex;
}

inline std::string StatusText(char input, char discOnTray, char trayOut) {
  return std::string("OK:{I") + input + "D" + discOnTray + "T" + trayOut + "N00}AT+O";
}

class LinkFixture : public ::testing::Test {
 protected:
  using Loader = sim::SimAutoloader;

  void SetUp() override {
    zentrel::testing::ResetProcessForTests(&machine, logFiles, zentrel::testing::FixedLogTime);
    machine.SetTimeScale(0);
    machine.AddFileProvider(&loader);
    machine.AddFileProvider(&drive);
    OpenLog();
    controllerState().driveLetter = 'E';
    ASSERT_TRUE(zentrel::testing::OpenChannelTo(machine, loader));
  }

  void TearDown() override { zentrel::testing::EndTest(&machine); }

  platform::UniqueHandle Open(const std::string& path) {
    return zentrel::testing::OpenDeviceFile(machine, path);
  }

  // Every logged message in clear, a repeated one as often as it was logged.
  std::vector<std::string> LoggedMessages() { return zentrel::testing::LoggedMessages(logFiles); }

  // The frames the device received, in order; `withStatus` false leaves out
  // the status polls.
  std::vector<std::string> FramesSeen(bool withStatus = true) {
    std::vector<std::string> names;
    for (const auto& frame : loader.FramesWritten()) {
      const std::string name = FrameName(frame);
      if (withStatus || name != "C00") names.push_back(name);
    }
    return names;
  }

  void QueueStatus(int times, char input, char discOnTray, char trayOut) {
    for (int i = 0; i < times; ++i)
      loader.QueueReply({Loader::Piece(StatusText(input, discOnTray, trayOut))});
  }

  sim::SimMachine machine;
  sim::SimDrive drive{machine, 'E'};
  sim::SimAutoloader loader{machine, drive};
  zentrel::testing::MemoryLogFiles logFiles;
};

}  // namespace zentrel::link::testing
