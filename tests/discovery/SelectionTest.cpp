// Device selection on the simulated machine: the topology walk, the
// interface search and the mounted-drive search, run as discovery runs them
// (scan, then selection, under the discovery lock).
#include <string>
#include <vector>

#include "discovery/Selection.h"
#include "link/Operations.h"
#include "tests/discovery/DiscoveryFixture.h"
#include "usb/Device.h"

namespace zentrel::testing {
namespace {

using Lines = std::vector<std::string>;

const sim::HubOptions kHubWithoutPrefix{.withParentIdPrefix = false};

class SelectionRun : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    OpenLog();
  }
  void Select() { discovery::ScanAndFindDevices(kNoWindow); }
  // The frames the autoloader got, to tell which one the channel reaches.
  static std::size_t Frames(const Loader& loader) { return loader.model->FramesWritten().size(); }
};

TEST_F(SelectionRun, TheWalkOpensTheAutoloaderAndClaimsItsDrive) {
  AddUsualDevices();
  Select();

  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(controllerState().driveLetter, 'E');
  EXPECT_EQ(controllerState().loaderPresent, '1');
  EXPECT_EQ(controllerState().drivePresent, '1');
  EXPECT_STREQ(controllerState().loaderKey.data(), root_.parentIdPrefix.c_str());
  EXPECT_EQ(LogMessages(), (Lines{"ALX Device Name: Tarrow TK40",
                                  "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device"}));
  EXPECT_EQ(drive_->model->ejectRequests(), 0) << "a drive found by the walk needs no tray move";

  // With both found, selection changes nothing.
  const std::size_t handles = machine().OpenHandleCount();
  Select();
  EXPECT_EQ(machine().OpenHandleCount(), handles);
  EXPECT_EQ(LogMessages().size(), 2u);
}

TEST_F(SelectionRun, TheWalkClaimsADriveOnAHubBelowTheAutoloadersHub) {
  const sim::BuiltHub lower = builder().AddExternalHub(root_, 5);
  drive_ = &AddDrive(lower, 1);
  loader_ = &AddLoader(root_, 3, *drive_);
  Select();

  EXPECT_EQ(controllerState().driveLetter, drive_->usb.driveLetter);
  EXPECT_EQ(controllerState().drivePresent, '1');
  EXPECT_EQ(drive_->model->ejectRequests(), 0);
}

// The autoloader sits on a hub the walk cannot list (its instance has no
// parent-id prefix): the interface search opens it by its device path, and
// the mounted-drive search finds its drive by the tray move it sees. A USB
// stick (not a CD-ROM) and a second CD/DVD drive whose tray the autoloader
// does not watch come later in the drive list and are passed over.
TEST_F(SelectionRun, TheSearchesFindWhatTheWalkCannot) {
  const sim::BuiltHub unlisted = builder().AddRootHub(kHubWithoutPrefix);
  drive_ = &AddDrive(root_, 1);  // E:, visited by the walk before the autoloader is open
  loader_ = &AddLoader(unlisted, 1, *drive_);
  Drive& other = AddDrive(root_, 2);  // F:
  builder().AddUsbStick(root_, 3);    // G:
  Select();

  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(controllerState().driveLetter, 'E');
  EXPECT_EQ(controllerState().loaderPresent, '0') << "no node was claimed";
  EXPECT_EQ(controllerState().drivePresent, '0') << "no node was claimed";
  EXPECT_EQ(OperatorLines(), (Lines{"ALX Device Name: Tarrow TK40", "CD/DVD tray to open",
                                    "CD/DVD tray to open", "CD/DVD Device use USB 3.0 protocol."}));
  EXPECT_TRUE(drive_->model->tray().out) << "the confirmed drive's tray stays open";
  EXPECT_FALSE(other.model->tray().out) << "an unconfirmed drive's tray is closed again";
  EXPECT_EQ(other.model->ejectRequests(), 1);
  EXPECT_EQ(other.model->loadRequests(), 1);
}

// loaderKey holds 19 characters. A longer prefix is not stored and the walk
// claims no drive by prefix: cut to 19 characters it would be part of the
// key of a hub below a neighbouring hub with a similar prefix.
TEST_F(SelectionRun, AHubPrefixTooLongForLoaderKeyClaimsNoDriveByPrefix) {
  const sim::BuiltHub longPrefix = builder().AddRootHub({.parentIdPrefix = "5&123456789abcdef0&0&1"});
  const sim::BuiltHub neighbour = builder().AddRootHub({.parentIdPrefix = "5&123456789abcdef0&0&2"});
  const sim::BuiltHub belowNeighbour = builder().AddExternalHub(neighbour, 4);
  drive_ = &AddDrive(longPrefix, 2);  // E:
  loader_ = &AddLoader(longPrefix, 1, *drive_);
  Drive& wrong = AddDrive(belowNeighbour, 1);  // F:
  Select();

  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(controllerState().loaderPresent, '1');
  EXPECT_STREQ(controllerState().loaderKey.data(), "");
  EXPECT_EQ(controllerState().driveLetter, 'E');
  EXPECT_EQ(controllerState().drivePresent, '0');
  EXPECT_FALSE(wrong.model->tray().out);
  EXPECT_EQ(OperatorLines().back(), "CD/DVD Device use USB 3.0 protocol.");
}

// A device path longer than the 260 characters a fixed buffer would give it
// is searched and opened whole.
TEST_F(SelectionRun, TheInterfaceSearchTakesADevicePathOfAnyLength) {
  const sim::BuiltHub unlisted = builder().AddRootHub(kHubWithoutPrefix);
  drive_ = &AddDrive(unlisted, 2);
  loader_ = &AddLoader(unlisted, 1, *drive_, sim::AutoloaderModel::kTk62,
                       {.serial = std::u16string(300, u'7'), .registration = sim::Registration::kBySerial});
  ASSERT_GT(loader_->usb.interfacePath.size(), 300u);
  Select();

  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(OperatorLines().front(), "ALX Device Name: Tarrow TK62");
}

TEST_F(SelectionRun, ClaimedNodesAreNeverTakenAgain) {
  drive_ = &AddDrive(root_, 4);
  Loader& second = AddLoader(root_, 2, *drive_);
  Loader& first = AddLoader(root_, 3, *drive_);  // the walk meets the later one first
  Select();
  ASSERT_TRUE(ChannelOpen());
  // Each new channel's proof of step, then the poll.
  ASSERT_EQ(link::PollStatus(), link::lrOk);
  EXPECT_EQ(Frames(first), 2u);
  EXPECT_EQ(Frames(second), 0u);

  // The channel dies without a removal: the next selection passes over the
  // claimed autoloader and opens the other one.
  link::CloseChannel();
  Select();
  ASSERT_TRUE(ChannelOpen());
  ASSERT_EQ(link::PollStatus(), link::lrOk);
  EXPECT_EQ(Frames(first), 2u);
  EXPECT_EQ(Frames(second), 2u);

  const discovery::DiscoveryLock lock;
  ASSERT_TRUE(usb::SelectHub(0));
  for (std::int8_t port = 0; port < usb::PortCount(); ++port) {
    SCOPED_TRACE(usb::PortNodeAt(port)->key);
    discovery::ChannelPair pair;
    EXPECT_FALSE(discovery::OpenLoaderAtPort(port, pair, controllerState().loaderPresent));
    EXPECT_FALSE(pair.read.valid());
    EXPECT_FALSE(pair.write.valid());
    EXPECT_FALSE(discovery::ClaimDriveAtPort(port, controllerState().drivePresent));
  }
  // No node at the index: the pair is left as it was.
  discovery::ChannelPair pair{platform::UniqueHandle(machine().CreateEvent()), {}, {}};
  const platform::Handle held = pair.read.get();
  EXPECT_FALSE(discovery::OpenLoaderAtPort(usb::PortCount(), pair, controllerState().loaderPresent));
  EXPECT_EQ(pair.read.get(), held);
}

// Each model: the walk knows its id as a whole `vidPid`; the interface
// search finds the id in the device path and logs the model's line.
struct ModelCase {
  sim::AutoloaderModel model;
  const char* modelLine;
};

class ModelTest : public SelectionRun, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelTest, IsOpenedByTheWalkAndByTheInterfaceSearch) {
  drive_ = &AddDrive(root_, 2);
  AddLoader(root_, 1, *drive_, GetParam().model, {.deviceDesc = "@oem.inf,%alx%;Walked"});
  Select();
  EXPECT_EQ(controllerState().loaderPresent, '1');
  EXPECT_EQ(LogMessages().front(), "ALX Device Name: Walked");

  End();
  Begin();
  OpenLog();
  const sim::BuiltHub unlisted = builder().AddRootHub(kHubWithoutPrefix);
  drive_ = &AddDrive(unlisted, 2);
  AddLoader(unlisted, 1, *drive_, GetParam().model);
  Select();
  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(LogMessages().front(), GetParam().modelLine);
}

INSTANTIATE_TEST_SUITE_P(
    FiveModels, ModelTest,
    ::testing::Values(ModelCase{sim::AutoloaderModel::kTk40, "ALX Device Name: Tarrow TK40"},
                      ModelCase{sim::AutoloaderModel::kTk62, "ALX Device Name: Tarrow TK62"},
                      ModelCase{sim::AutoloaderModel::kTk64, "ALX Device Name: Tarrow TK64"},
                      ModelCase{sim::AutoloaderModel::kRv70, "ALX Device Name: Tarrow RV70"},
                      ModelCase{sim::AutoloaderModel::kTk60, "ALX Device Name: Tarrow TK60"}),
    [](const auto& info) { return std::string(info.param.modelLine).substr(24); });

}  // namespace
}  // namespace zentrel::testing
