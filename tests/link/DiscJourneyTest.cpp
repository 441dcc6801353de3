// Three discs travel from the input over the drive tray into the output and
// reject bins, with the mechanism taking its time as in the demo, only
// faster.
#include "link/Operations.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

class DiscJourney : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The demo's seconds, a hundred times faster; every reply still comes
    // well within its read's time-out.
    machine.SetTimeScale(0.01);
    drive.SetTrayTravelMs(1500);
    loader.SetTiming({.statusReplyMs = 200, .initMs = 500, .loadMs = 3000, .unloadStepMs = 2500});
    loader.SetInputDiscs(3);
  }

  // Loads the next disc, then lets the burning software eject it.
  void LoadAndBurn() {
    ASSERT_EQ(LoadDisc(true), lrOk);
    ASSERT_FALSE(drive.tray().out);
    ASSERT_TRUE(drive.tray().disc);
    drive.EjectByUser();
  }

  void Unload(bool refresh, bool reject) {
    controllerState().refreshMode = refresh;
    controllerState().rejectMode = reject;
    ASSERT_EQ(UnloadDisc(false), lrOk);
    ASSERT_FALSE(drive.tray().out);
    ASSERT_FALSE(drive.tray().disc);
  }
};

TEST_F(DiscJourney, EachDiscEndsInItsBin) {
  ASSERT_TRUE(Exchange(CmdInit).complete);
  LoadAndBurn();
  Unload(false, false);
  EXPECT_EQ(loader.outputDiscs(), 1);

  LoadAndBurn();
  Unload(false, true);  // Reject
  EXPECT_EQ(loader.rejectDiscs(), 1);

  LoadAndBurn();
  Unload(true, false);  // Reflash
  EXPECT_EQ(loader.rejectDiscs(), 2);

  EXPECT_EQ(loader.inputDiscs(), 0);
  EXPECT_EQ(loader.outputDiscs(), 1);
  EXPECT_FALSE(loader.armHoldsDisc());
  EXPECT_EQ(FramesSeen(false),
            (std::vector<std::string>{"I00", "R01", "G01", "R02", "R01", "G01", "R03", "R01", "G99", "R03"}));

  // The input is empty now: the next load is refused and the tray stays open.
  EXPECT_EQ(LoadDisc(true), lrLoadRefused);
  EXPECT_EQ(LastReply(), "AT+S14");
  EXPECT_TRUE(drive.tray().out);
}

}  // namespace
}  // namespace zentrel::link::testing
