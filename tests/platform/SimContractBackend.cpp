// The simulated machine as a backend of the contract suite: a root hub, a
// CD/DVD drive E:, message pipes made on demand, the registry of the
// machine builder. Time runs twenty times faster.
#include <memory>
#include <string>
#include <vector>

#include "sim/MachineBuilder.h"
#include "sim/ReadQueue.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "tests/platform/ContractBackends.h"

namespace zentrel::platform::contract {
namespace {

// Gives the contract suite a machine that lives in memory. One SimMachine holds the drive and each
// pipe as file providers, so what the suite opens through machine() is the same SimPipe that the
// returned pipe end feeds, reads and breaks. Registry writes go through the builder to one fixed
// key, the one that registryPath() hands to the suite.
constexpr const char* kRegistryPath = "SOFTWARE\\Zentrel\\Contract";

class SimPipeEnd final : public PipeEnd {
 public:
  explicit SimPipeEnd(sim::SimPipe& pipe) : pipe_(pipe) {}
  std::string path() const override { return pipe_.path(); }
  void Prepare(Handle) override {}
  void Send(const std::string& piece) override { pipe_.Send(piece); }
  std::string Receive() override {
    // Written() gives the whole list each time, and received_ marks how far the test has read.
    // After two writes, a third call returns "<nothing written>" at once and leaves the mark
    // alone, so a later write is still found.
    const std::vector<std::string> written = pipe_.Written();
    return received_ < written.size() ? written[received_++] : std::string("<nothing written>");
  }
  void Break() override { pipe_.Break(); }
  std::string StopReading() override { return "the simulated pipe takes every write at once"; }
  std::string IgnoreCancellations() override {
    pipe_.SetCancelPolicy(sim::ReadQueue::CancelPolicy::kNever);
    return {};
  }

 private:
  // Owned by the backend's pipes_, so this end must not outlive the backend.
  sim::SimPipe& pipe_;
  std::size_t received_ = 0;
};

class SimBackend final : public Backend {
 public:
  SimBackend() {
    machine_.SetTimeScale(0.05);
    machine_.AddFileProvider(&drive_);
    builder_.AddRootHub();
  }

  Machine& machine() override { return machine_; }

  std::unique_ptr<PipeEnd> CreatePipe() override {
    // The name takes the size before the pipe is added: the first ends in -0, the second in -1.
    auto& pipe = pipes_.emplace_back(
        std::make_unique<sim::SimPipe>("\\\\.\\pipe\\zentrel-contract-" + std::to_string(pipes_.size())));
    machine_.AddFileProvider(pipe.get());
    return std::make_unique<SimPipeEnd>(*pipe);
  }

  RegKey registryRoot() override { return kHkeyLocalMachine; }
  std::string registryPath() override { return kRegistryPath; }
  void WriteValue(const std::string& name, std::uint32_t type, const std::string& bytes) override {
    builder_.EditRegistry(
        [&](sim::SimRegistry& registry) { registry.SetValue(kRegistryPath, name, type, bytes); });
  }
  void CreateSubKey(const std::string& name) override {
    builder_.EditRegistry(
        [&](sim::SimRegistry& registry) { registry.CreateKey(std::string(kRegistryPath) + "\\" + name); });
  }

  std::string SharedObjectPath() override { return drive_.volumePath(); }
  std::string VolumePath() override { return drive_.volumePath(); }
  std::string CannotEject() override { return {}; }
  std::string CannotListUsbHubs() override { return {}; }
  std::string KeepsNoStringWithoutNul() override { return {}; }

 private:
  sim::SimMachine machine_;
  // Declared after machine_, since this initializer and the drive's both take it.
  sim::MachineBuilder builder_{machine_};
  sim::SimDrive drive_{machine_, 'E'};
  std::vector<std::unique_ptr<sim::SimPipe>> pipes_;
};

}  // namespace

std::unique_ptr<Backend> MakeSimBackend() {
  return std::make_unique<SimBackend>();
}

}  // namespace zentrel::platform::contract
