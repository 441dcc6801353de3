#include "tests/simulation/FaultRows.h"

#include <array>
#include <cstdint>

#include "link/SendCommand.h"
#include "tests/simulation/Run.h"
#include "tests/support/FinalStatuses.h"

namespace zentrel::simulation {
namespace {

using Fault = sim::SimAutoloader::Fault;

enum class Workflow { kStartUp, kFeedingLoop, kLoad, kUnload, kReject, kReflash, kQuit, kRemoval };

struct NamedFault {
  Fault fault;
  const char* name;
};
constexpr std::array kFaults = {
    NamedFault{Fault::kNone, "Healthy"},
    NamedFault{Fault::kNoReply, "Silent"},
    NamedFault{Fault::kSplitMarker, "SplitMarker"},
    NamedFault{Fault::kGarbage, "Garbage"},
    NamedFault{Fault::kEndlessPieces, "EndlessPieces"},
    NamedFault{Fault::kFailingReads, "FailingReads"},
    NamedFault{Fault::kEmptyReads, "EmptyReads"},
    NamedFault{Fault::kFailingWrite, "FailingWrite"},
    NamedFault{Fault::kRefusals, "Refusals"},
    NamedFault{Fault::kUnplugMidExchange, "UnplugMidExchange"},
    NamedFault{Fault::kLateReplies, "LateReplies"},
    NamedFault{Fault::kStuckRead, "StuckRead"},
    NamedFault{Fault::kHungRead, "HungRead"},
};

struct NamedWorkflow {
  Workflow workflow;
  const char* name;
};
constexpr std::array kWorkflows = {
    NamedWorkflow{Workflow::kStartUp, "StartUp"}, NamedWorkflow{Workflow::kFeedingLoop, "FeedingLoop"},
    NamedWorkflow{Workflow::kLoad, "Load"},       NamedWorkflow{Workflow::kUnload, "Unload"},
    NamedWorkflow{Workflow::kReject, "Reject"},   NamedWorkflow{Workflow::kReflash, "Reflash"},
    NamedWorkflow{Workflow::kQuit, "Quit"},       NamedWorkflow{Workflow::kRemoval, "Removal"},
};

constexpr int kDiscs = 25;

// The bound of one step of a workflow under a fault, and of the program's
// end: the longest reply bound (the initialisation's) twice over, for the
// reply and a late one discarded before it, with room to spare.
constexpr std::int64_t kWorkflowBoundMs = 3 * link::kInitReplyTimeoutMs;

std::string RowName(const NamedWorkflow& workflow, const NamedFault& fault) {
  return std::string("table/") + workflow.name + "/" + fault.name;
}

class FaultRow final : public Operator {
 public:
  FaultRow(Fault fault, const char* faultName, Workflow workflow)
      : fault_(fault), faultName_(faultName), workflow_(workflow) {}

  // The demo's desk, on the machine's own timings.
  simexe::Scenario Desk(const RunOptions&) override {
    simexe::Scenario desk;
    desk.inputDiscs = kDiscs;
    return desk;
  }
  // The device answers plainly but for the row's fault.
  bool SeededDialect() const override { return false; }
  void Play(Run& run) override;

 private:
  void Steps(Run& run);
  // Handles the window until every worker has ended, Cancel to a worker's
  // question; false (and the run failed) past the bound.
  bool Settle(Run& run, const std::string& what);
  // Waits for the workers, and checks the outcome they left.
  void ExpectWrittenOutcome(Run& run, const std::string& what);
  // The step could not be taken: the row fails.
  bool Expect(Run& run, bool holds, const std::string& what);
  bool StartReady(Run& run);
  bool StartFeeding(Run& run);
  void SingleOperation(Run& run);
  void Quit(Run& run);
  bool DiscInDrive(Run& run) {
    const simexe::PanelView view = run.program().View();
    return view.discOnTray && !view.trayOut;
  }

  const Fault fault_;
  const std::string faultName_;
  const Workflow workflow_;
};

bool FaultRow::Expect(Run& run, bool holds, const std::string& what) {
  if (!holds && !run.failed())
    run.checker().Fail("outcome", what + "; the status shows " + run.program().Status());
  return holds && !run.failed();
}

bool FaultRow::Settle(Run& run, const std::string& what) {
  const std::int64_t deadline = run.Now() + kWorkflowBoundMs;
  for (;;) {
    const bool settled = run.RunUntil(
        [&] { return run.Workers() == 0 || run.BoxPending() || !run.running(); }, deadline - run.Now());
    if (!settled)
      return Expect(run, false, what + " did not end within " + std::to_string(kWorkflowBoundMs) + " ms");
    if (!run.running() || !run.BoxPending()) return !run.failed();
    run.AnswerBox(false);
  }
}

void FaultRow::ExpectWrittenOutcome(Run& run, const std::string& what) {
  const std::int64_t started = run.Now();
  if (!Settle(run, what)) return;
  run.Count("workflow ms", run.Now() - started);
  if (!run.running()) {  // Cancel at start-up ends the program
    run.SetOutcome("the program ended");
    return;
  }
  const std::string status = run.program().Status();
  run.SetOutcome(status);
  Expect(run, testing::FinalStatuses().count(status) == 1, what + " ended in no written outcome");
}

bool FaultRow::StartReady(Run& run) {
  run.StartProgram();
  run.ShowWindow();
  return Settle(run, "start-up") && Expect(run, run.program().Status() == "Status: Ready",
                                           "start-up on a healthy device did not end ready");
}

// START and LOAD, and the first disc in the drive.
bool FaultRow::StartFeeding(Run& run) {
  return Expect(run, run.PressOnce(run.program().form().StartLoad, "START and LOAD"),
                "START and LOAD could not be pressed") &&
         Expect(run, run.RunUntil([&] { return DiscInDrive(run); }, kWorkflowBoundMs),
                "the feeding loop brought no disc");
}

// A single operation from the Tool menu; Unload and Reject get a disc first.
void FaultRow::SingleOperation(Run& run) {
  if (!StartReady(run)) return;
  app::TForm1& form = run.program().form();
  if (workflow_ == Workflow::kUnload || workflow_ == Workflow::kReject) {
    if (!Expect(run, run.PressOnce(form.LoadItem, "Tool>Load"), "Tool>Load could not be pressed") ||
        !Settle(run, "the first load") ||
        !Expect(run, run.program().Status() == "Status: Load disc success", "the first load failed")) {
      return;
    }
  }
  run.SetFault(fault_, faultName_);
  ui::Component& item = workflow_ == Workflow::kLoad     ? static_cast<ui::Component&>(form.LoadItem)
                        : workflow_ == Workflow::kUnload ? static_cast<ui::Component&>(form.UnLoadItem)
                        : workflow_ == Workflow::kReject ? static_cast<ui::Component&>(form.RejectItem)
                                                         : static_cast<ui::Component&>(form.ReflashItem);
  if (!Expect(run, run.PressOnce(item, item.Name()), item.Name() + " could not be pressed")) return;
  ExpectWrittenOutcome(run, item.Name());
}

void FaultRow::Steps(Run& run) {
  switch (workflow_) {
    case Workflow::kStartUp:
      run.SetFault(fault_, faultName_);
      run.StartProgram();
      return ExpectWrittenOutcome(run, "start-up");
    case Workflow::kFeedingLoop: {
      if (!StartReady(run) || !StartFeeding(run)) return;
      run.SetFault(fault_, faultName_);
      // The burning software ejects finished discs while the loop runs.
      for (int swap = 0; swap < 3 && run.Workers() > 0 && !run.failed(); ++swap) {
        run.DriveEject();
        run.RunUntil([&] { return DiscInDrive(run) || run.Workers() == 0; }, kWorkflowBoundMs);
      }
      // Still feeding: STOP and UNLOAD.
      if (run.Workers() > 0) run.PressOnce(run.program().form().StartLoad, "STOP and UNLOAD");
      return ExpectWrittenOutcome(run, "the feeding loop");
    }
    case Workflow::kLoad:
    case Workflow::kUnload:
    case Workflow::kReject:
    case Workflow::kReflash:
      return SingleOperation(run);
    case Workflow::kQuit:
      if (!StartReady(run) || !StartFeeding(run)) return;
      run.SetFault(fault_, faultName_);
      run.DriveEject();
      return;  // the quit follows
    case Workflow::kRemoval:
      if (!StartReady(run) || !StartFeeding(run)) return;
      run.SetFault(fault_, faultName_);
      run.DriveEject();
      run.UnplugLoader();
      return ExpectWrittenOutcome(run, "removal");
  }
}

// The close box, OK to the exit question: the program ends within the
// bound, its workers with it.
void FaultRow::Quit(Run& run) {
  if (!run.running()) return;
  run.Close(0, platform::kIdOk);
  if (!Expect(run, run.RunUntil([&] { return !run.running(); }, kWorkflowBoundMs),
              "the close did not end the program")) {
    return;
  }
  if (!run.lastEndMs() || *run.lastEndMs() > kWorkflowBoundMs) {
    run.checker().Fail("end", "the program's workers did not end within " + std::to_string(kWorkflowBoundMs) +
                                  " ms of its end");
    return;
  }
  run.Count("end ms", *run.lastEndMs());
}

void FaultRow::Play(Run& run) {
  Steps(run);
  if (!run.failed()) Quit(run);
}

}  // namespace

std::vector<std::string> FaultRowNames() {
  std::vector<std::string> names;
  for (const NamedWorkflow& workflow : kWorkflows) {
    for (const NamedFault& fault : kFaults) names.push_back(RowName(workflow, fault));
  }
  return names;
}

std::unique_ptr<Operator> MakeFaultRow(const std::string& name) {
  for (const NamedWorkflow& workflow : kWorkflows) {
    for (const NamedFault& fault : kFaults) {
      if (RowName(workflow, fault) == name) {
        return std::make_unique<FaultRow>(fault.fault, fault.name, workflow.workflow);
      }
    }
  }
  return nullptr;
}

}  // namespace zentrel::simulation
