// The contract of the machine services (platform/Machine.h) as one set of
// test bodies, run against every backend: natively against the simulated
// machine, and in the Windows builds also against the real Windows backend
// (under Wine on this project's machines).
//
// A backend gives the tests what they need besides its Machine: a message
// pipe whose far end the test plays (each message a piece, as a USB pipe
// gives its packets), registry values the test writes, an object that two
// opens share, and, where it has one, a volume.
//
// Where Wine cannot serve a part of the contract, the Windows backend says
// so and the test is reported as skipped: Wine lists no USB hubs and cannot
// eject a drive, its registry adds a NUL to a string value stored without
// one, and its pipes end every cancelled read (so no request is abandoned).
// The simulated machine models those parts as Windows has them. The
// simulated pipe in turn takes every write at once: a write that waits on a
// full pipe is the Windows backend's alone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Machine.h"

namespace zentrel::platform::contract {

// A pipe the machine opens by path, whose far end the test plays.
class PipeEnd {
 public:
  virtual ~PipeEnd() = default;
  virtual std::string path() const = 0;
  // Makes a handle the machine opened on the pipe read message by message
  // (a USB pipe gives its packets one read each).
  virtual void Prepare(Handle opened) = 0;
  // The far end sends one piece (an empty one is a zero-byte message).
  virtual void Send(const std::string& piece) = 0;
  // The next piece the machine wrote, as the far end receives it.
  virtual std::string Receive() = 0;
  // The far end goes away.
  virtual void Break() = 0;

  // The far end reads nothing more, so that the machine's writes fill the
  // pipe's buffer and then wait. Empty when it can, else why not.
  virtual std::string StopReading() = 0;
  // The driver ignores every cancellation of a read, so that a read given
  // up is abandoned. Empty when it can, else why not.
  virtual std::string IgnoreCancellations() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Machine& machine() = 0;
  virtual std::unique_ptr<PipeEnd> CreatePipe() = 0;

  // Registry: the key the tests write, opened by the machine as
  // RegOpenKey(registryRoot(), registryPath()).
  virtual RegKey registryRoot() = 0;
  virtual std::string registryPath() = 0;
  virtual void WriteValue(const std::string& name, std::uint32_t type, const std::string& bytes) = 0;
  virtual void CreateSubKey(const std::string& name) = 0;

  // An object whose opens check each other's sharing.
  virtual std::string SharedObjectPath() = 0;
  // A volume the machine can open for reading; empty when there is none.
  virtual std::string VolumePath() = 0;

  // Why a part of the contract cannot be served here; empty when it can.
  virtual std::string CannotEject() = 0;
  virtual std::string CannotListUsbHubs() = 0;
  virtual std::string KeepsNoStringWithoutNul() = 0;
};

using BackendFactory = std::function<std::unique_ptr<Backend>()>;

struct NamedBackend {
  std::string name;
  BackendFactory make;
};

// How a failing case names its backend.
inline void PrintTo(const NamedBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class MachineContract : public ::testing::TestWithParam<NamedBackend> {
 protected:
  void SetUp() override {
    backend_ = GetParam().make();
    InstallMachine(&backend_->machine());
  }
  void TearDown() override {
    InstallMachine(nullptr);
    backend_.reset();
  }

  Machine& machine() { return backend_->machine(); }
  Backend& backend() { return *backend_; }

 private:
  std::unique_ptr<Backend> backend_;
};

// The backends of this build, for INSTANTIATE_TEST_SUITE_P.
std::vector<NamedBackend> Backends();

}  // namespace zentrel::platform::contract
