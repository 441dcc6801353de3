// Every fault of the simulated autoloader met by every workflow of the whole
// program: start-up, the feeding loop, the four single operations, quit and
// removal. Whatever the device does, the workflow ends within a bound in a
// written outcome (a final status text, or the program's end), no disc is
// created or lost, and the arm and the tray never meet wrongly.
#include <array>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "platform/Sync.h"
#include "tests/simprogram/ProgramOnDesk.h"
#include "tests/support/FinalStatuses.h"

namespace zentrel::testing {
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

// Bounds of one workflow under a fault: the longest reply bound (60 s) and
// its discarded late reply, a hundred times faster, with room to spare.
constexpr auto kWorkflowBound = std::chrono::seconds(10);

void PrintTo(const NamedFault& fault, std::ostream* out) {
  *out << fault.name;
}
void PrintTo(const NamedWorkflow& workflow, std::ostream* out) {
  *out << workflow.name;
}

using Row = std::tuple<NamedFault, NamedWorkflow>;

class FaultTableTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { program_ = std::make_unique<ProgramOnDesk>(HundredTimesFaster()); }

  void TearDown() override {
    if (program_ == nullptr) return;
    const auto started = platform::SteadyNow();
    EXPECT_TRUE(program_->End()) << "the program did not end";
    const auto took = platform::SteadyNow() - started;
    std::printf("[  FIGURE  ] the program ended %lld ms after its close\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, kWorkflowBound) << "ending took too long";
    const simexe::PanelView view = program_->View();
    EXPECT_EQ(view.breaches, 0u) << view.firstBreach;
    const int counted = view.inputDiscs + view.outputDiscs + view.rejectDiscs + (view.discOnTray ? 1 : 0) +
                        (view.armHoldsDisc ? 1 : 0);
    EXPECT_EQ(counted, kDiscs) << "discs created or lost";
    program_.reset();
  }

  ProgramOnDesk& program() { return *program_; }

  // The exit question is answered OK, "No device found" with Cancel.
  void Start() {
    program().Start();
    program().session().desktop().SetResponder([](const ui::headless::MessageBoxCall& box) {
      return box.caption == "Information" ? platform::kIdOk : platform::kIdCancel;
    });
  }

  // Waits for the workers within the bound; then the status is final.
  void ExpectWrittenOutcome(const char* what) {
    ASSERT_TRUE(program().WaitFor([] { return ui::Thread::LiveCount() == 0; }, kWorkflowBound))
        << what << " did not end: " << program().Status();
    if (program().session().app().Terminated()) {  // Cancel at start-up ends the program
      std::printf("[ OUTCOME  ] %s: the program ended\n", what);
      return;
    }
    std::printf("[ OUTCOME  ] %s: %s\n", what, program().Status().c_str());
    EXPECT_EQ(FinalStatuses().count(program().Status()), 1u) << what << " ended in " << program().Status();
  }

  // Starts the program on a healthy device and waits until it is ready.
  void StartReady() {
    Start();
    ASSERT_TRUE(program().WaitForWorkers());
    ASSERT_EQ(program().Status(), "Status: Ready");
  }

  // START and LOAD, and waits for the first disc in the drive.
  void StartFeeding() {
    ASSERT_TRUE(program().Press(program().form().StartLoad));
    ASSERT_TRUE(program().WaitFor([&] { return DiscInDrive(); })) << program().Status();
  }

  bool DiscInDrive() const {
    const simexe::PanelView view = program_->View();
    return view.discOnTray && !view.trayOut;
  }

  // A single operation from the Tool menu; Unload and Reject get a disc first.
  void SingleOperation(Workflow workflow, Fault fault) {
    StartReady();
    app::TForm1& form = program().form();
    if (workflow == Workflow::kUnload || workflow == Workflow::kReject) {
      ASSERT_TRUE(program().Press(form.LoadItem));
      ASSERT_TRUE(program().WaitForWorkers());
      ASSERT_EQ(program().Status(), "Status: Load disc success");
    }
    program().desk().SetFault(fault);
    ui::Component& item = workflow == Workflow::kLoad     ? static_cast<ui::Component&>(form.LoadItem)
                          : workflow == Workflow::kUnload ? static_cast<ui::Component&>(form.UnLoadItem)
                          : workflow == Workflow::kReject ? static_cast<ui::Component&>(form.RejectItem)
                                                          : static_cast<ui::Component&>(form.ReflashItem);
    ASSERT_TRUE(program().Press(item));
    ExpectWrittenOutcome(item.Name().c_str());
  }

  std::unique_ptr<ProgramOnDesk> program_;
};

TEST_P(FaultTableTest, EndsInAWrittenOutcomeWithTheMachineIntact) {
  const Fault fault = std::get<0>(GetParam()).fault;
  const Workflow workflow = std::get<1>(GetParam()).workflow;
  switch (workflow) {
    case Workflow::kStartUp:
      program().desk().SetFault(fault);
      Start();
      ExpectWrittenOutcome("start-up");
      break;
    case Workflow::kFeedingLoop: {
      StartReady();
      StartFeeding();
      program().desk().SetFault(fault);
      // The drive's user ejects finished discs while the loop runs.
      for (int swap = 0; swap < 3 && ui::Thread::LiveCount() > 0; ++swap) {
        program().desk().EjectTray();
        program().WaitFor([&] { return DiscInDrive() || ui::Thread::LiveCount() == 0; }, kWorkflowBound);
      }
      // Still feeding: STOP and UNLOAD.
      if (ui::Thread::LiveCount() > 0 && program().form().StartLoad.Enabled()) {
        program().Press(program().form().StartLoad);
      }
      ExpectWrittenOutcome("the feeding loop");
      break;
    }
    case Workflow::kLoad:
    case Workflow::kUnload:
    case Workflow::kReject:
    case Workflow::kReflash:
      SingleOperation(workflow, fault);
      break;
    case Workflow::kQuit:
      StartReady();
      StartFeeding();
      program().desk().SetFault(fault);
      program().desk().EjectTray();
      break;  // the teardown quits and bounds it
    case Workflow::kRemoval:
      StartReady();
      StartFeeding();
      program().desk().SetFault(fault);
      program().desk().EjectTray();
      program().desk().SetLoaderPlugged(false);
      ExpectWrittenOutcome("removal");
      break;
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(FaultsByWorkflows, FaultTableTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::ValuesIn(kWorkflows)),
                         RowName);

}  // namespace
}  // namespace zentrel::testing
