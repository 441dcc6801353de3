// The slowest mechanics taken for a working autoloader (scenarios/slow.scn)
// feed discs without an error: start-up, START and LOAD, discs swapped as
// the drive ejects them, STOP and UNLOAD.
#include <fstream>
#include <sstream>
#include <string>

#include "sim/program/Scenario.h"
#include "tests/simprogram/ProgramOnDesk.h"

namespace zentrel::testing {
namespace {

simexe::Scenario SlowScenario() {
  std::ifstream file(std::string(ZENTREL_SCENARIO_DIR) + "/slow.scn");
  std::stringstream text;
  text << file.rdbuf();
  const simexe::ScenarioParse parse = simexe::ParseScenario(text.str());
  EXPECT_TRUE(parse.ok());
  simexe::Scenario scenario = parse.scenario;
  // The mechanics keep their proportions to the program's bounds on the
  // machine's clock; a 30 s homing costs 1.5 s. A faster clock would leave
  // the status reply's margin (1.7 s on the machine's clock) shorter than a
  // loaded machine's scheduling delays under Wine.
  scenario.timeScale = 0.05;
  return scenario;
}

TEST(SlowMachineTest, TheSlowestPlausibleMechanicsFeedDiscsWithoutAnError) {
  ProgramOnDesk program(SlowScenario());
  program.Start();
  ASSERT_TRUE(program.WaitForWorkers());
  ASSERT_EQ(program.Status(), "Status: Ready");

  ASSERT_TRUE(program.Press(program.form().StartLoad));
  const auto discInDrive = [&] { return program.View().discOnTray && !program.View().trayOut; };
  ASSERT_TRUE(program.WaitFor(discInDrive)) << program.Status();
  constexpr int kSwaps = 3;
  for (int swap = 1; swap <= kSwaps; ++swap) {
    program.desk().EjectTray();
    ASSERT_TRUE(program.WaitFor([&] { return program.View().outputDiscs == swap && discInDrive(); }))
        << "swap " << swap << ": " << program.Status();
  }
  ASSERT_TRUE(program.Press(program.form().StartLoad));  // STOP and UNLOAD
  ASSERT_TRUE(program.WaitForWorkers());

  EXPECT_EQ(program.Status(), "Status: Ready");
  const simexe::PanelView view = program.View();
  EXPECT_EQ(view.outputDiscs, kSwaps + 1);
  EXPECT_EQ(view.inputDiscs, 25 - kSwaps - 1);
  EXPECT_EQ(view.breaches, 0u) << view.firstBreach;
  for (const std::string& line : program.OperatorLines()) {
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
    EXPECT_EQ(line.find("Late reply"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zentrel::testing
