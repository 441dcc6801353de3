// zentrel-diag's diagnosis on the simulated machine's desks, against golden
// outputs (tests/tools/diag/<desk>.txt and .json; ZENTREL_UPDATE_GOLDEN=1
// writes them anew, to be read before they are committed). On every desk the
// tool sends no frame, writes to no pipe and moves no tray.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/SingleCopy.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "sim/MachineBuilder.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "tests/support/ProcessReset.h"
#include "tools/diag/DiagReport.h"
#include "tools/diag/Diagnosis.h"
#include "ui/headless/Headless.h"

namespace zentrel::testing {
namespace {

const std::string kGoldenDir = ZENTREL_DIAG_GOLDEN_DIR;

// A desk: the machine, and an autoloader model for each autoloader placed, so
// that its pipes exist as they do on a real machine.
class Desk {
 public:
  Desk() { ResetProcessForTests(&machine_); }
  ~Desk() {
    autoloaders_.clear();
    drives_.clear();
    ResetProcessForTests(nullptr);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  sim::MachineBuilder& builder() { return builder_; }
  sim::SimMachine& machine() { return machine_; }

  // An autoloader and its drive; the drive's letter is `letter`, or none
  // when `mounted` is false.
  sim::SimAutoloader& AddPair(const sim::BuiltHub& hub, int loaderPort, sim::AutoloaderModel model,
                              int drivePort, sim::DeviceOptions driveOptions = {}) {
    return AddModels(builder_.AddAutoloader(hub, loaderPort, model),
                     builder_.AddCdDrive(hub, drivePort, driveOptions).driveLetter);
  }

  // The models behind a built autoloader and the drive of `driveLetter`.
  sim::SimAutoloader& AddModels(const sim::BuiltDevice& loader, char driveLetter) {
    drives_.push_back(std::make_unique<sim::SimDrive>(machine_, driveLetter));
    autoloaders_.push_back(std::make_unique<sim::SimAutoloader>(machine_, *drives_.back(), loader.identity));
    machine_.AddFileProvider(drives_.back().get());
    machine_.AddFileProvider(autoloaders_.back().get());
    return *autoloaders_.back();
  }

  // Nothing was sent to any autoloader and no tray was moved.
  void ExpectUntouched() const {
    for (const auto& autoloader : autoloaders_) EXPECT_TRUE(autoloader->FramesWritten().empty());
    for (const auto& drive : drives_) {
      EXPECT_EQ(drive->ejectRequests(), 0);
      EXPECT_EQ(drive->loadRequests(), 0);
    }
  }

 private:
  sim::SimMachine machine_;
  sim::MachineBuilder builder_{machine_};
  std::vector<std::unique_ptr<sim::SimDrive>> drives_;
  std::vector<std::unique_ptr<sim::SimAutoloader>> autoloaders_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A code page of the tests' own: Windows-1252's "\x80" (the euro sign) and
// "\x99" (the trade mark sign), each other byte as the Latin-1 character.
std::u16string TestCodePage(std::string_view ansi) {
  std::u16string units;
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    units.push_back(byte == 0x80 ? u'\u20ac' : byte == 0x99 ? u'\u2122' : static_cast<char16_t>(byte));
  }
  return units;
}

// Diagnoses the desk and compares both forms with the golden files `name`.
void ExpectGolden(const std::string& name) {
  const diag::Diagnosis diagnosis = diag::Diagnose();
  std::ostringstream text;
  std::ostringstream json;
  diag::WriteText(diagnosis, text);
  diag::WriteJson(diagnosis, TestCodePage, json);
  for (const auto& [suffix, output] : {std::pair{".txt", text.str()}, std::pair{".json", json.str()}}) {
    const std::string path = kGoldenDir + "/" + name + suffix;
    if (std::getenv("ZENTREL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << output;
    EXPECT_EQ(output, ReadFile(path)) << path;
  }
}

class DiagTest : public ::testing::Test {
 protected:
  Desk desk_;
  ui::headless::Session session_;  // the desktop, where a running copy holds its name
};

TEST_F(DiagTest, NoDevice) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  desk_.builder().AddDevice(root, 1);  // a mouse
  ExpectGolden("no-device");
}

TEST_F(DiagTest, OneAutoloader) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  desk_.builder().AddDevice(root, 1);
  desk_.AddPair(root, 3, sim::AutoloaderModel::kTk40, 4);
  ExpectGolden("one-autoloader");
  desk_.ExpectUntouched();
}

TEST_F(DiagTest, TwoAutoloadersOnTwoHubs) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  const sim::BuiltHub external = desk_.builder().AddExternalHub(root, 2);
  desk_.AddPair(root, 3, sim::AutoloaderModel::kTk40, 4);
  desk_.AddPair(external, 1, sim::AutoloaderModel::kTk62, 2);
  ExpectGolden("two-on-two-hubs");
  desk_.ExpectUntouched();
}

// The drive, registered by its serial number, has no mount value.
TEST_F(DiagTest, DriveWithoutALetter) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  sim::DeviceOptions noLetter;
  noLetter.mounted = false;
  noLetter.serial = u"A1B2 C3";
  noLetter.registration = sim::Registration::kBySerial;
  desk_.AddPair(root, 3, sim::AutoloaderModel::kTk40, 4, noLetter);
  ExpectGolden("drive-without-letter");
  desk_.ExpectUntouched();
}

// The drive hangs on another root hub: the walk passes it over, and the
// mounted-drive search would try it by its letter.
TEST_F(DiagTest, DriveOnAnotherHub) {
  const sim::BuiltHub first = desk_.builder().AddRootHub();
  const sim::BuiltHub second = desk_.builder().AddRootHub();
  const sim::BuiltDevice loader = desk_.builder().AddAutoloader(first, 3, sim::AutoloaderModel::kTk40);
  desk_.AddModels(loader, desk_.builder().AddCdDrive(second, 1).driveLetter);
  ExpectGolden("drive-on-another-hub");
  desk_.ExpectUntouched();
}

// A running copy holds its name and its autoloader's pipe, which the driver
// lets only one program open.
TEST_F(DiagTest, RunningCopyHoldsThePipe) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  const sim::SimAutoloader& autoloader = desk_.AddPair(root, 3, sim::AutoloaderModel::kTk40, 4);
  ASSERT_TRUE(session_.desktop().ClaimProgramInstance(app::kInstanceName));
  const platform::UniqueHandle held(
      platform::machine().CreateFile(autoloader.readPipePath(), platform::kGenericRead, 0, 0));
  ASSERT_TRUE(held.valid());
  ExpectGolden("running-copy");
  desk_.ExpectUntouched();
}

// The verdict on desks where no pair would be chosen: the first reason, with
// what to do, in the report's first line; every reason below it.
TEST(DiagVerdictTest, TellsTheFirstReasonAndWhatToDo) {
  using Build = std::function<void(Desk&)>;
  struct Row {
    const char* name;
    Build build;
    const char* verdict;
  } const rows[] = {
      {"the autoloader's driver is missing",
       [](Desk& desk) {
         const sim::BuiltHub root = desk.builder().AddRootHub();
         desk.builder().AddAutoloader(root, 3);  // no pipes
         desk.builder().AddCdDrive(root, 4);
       },
       "the driver of the autoloader Tarrow TK40 is not installed (its pipe does not exist); install the "
       "autoloader's USB driver, then unplug the autoloader and plug it back in"},
      {"a model it does not drive",
       [](Desk& desk) {
         sim::DeviceOptions unknown;
         unknown.vendorId = 0x7158;
         unknown.productId = 0x0699;
         unknown.deviceDesc = "Tarrow TK99";
         const sim::BuiltHub root = desk.builder().AddRootHub();
         desk.builder().AddDevice(root, 3, unknown);
         desk.builder().AddCdDrive(root, 4);
       },
       "the device \"Tarrow TK99\" (VID_7158&PID_0699) is of the autoloader's family, but not a model "
       "Zentrel "
       "drives; connect a Tarrow TK40, TK62, TK64, RV70 or TK60"},
      {"no drive",
       [](Desk& desk) {
         const sim::BuiltHub root = desk.builder().AddRootHub();
         desk.AddModels(desk.builder().AddAutoloader(root, 3), 'E');
       },
       "no CD/DVD drive is connected; connect the autoloader's CD/DVD drive to the same USB hub as the "
       "autoloader"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desk desk;
    ui::headless::Session session;
    row.build(desk);
    const diag::Diagnosis diagnosis = diag::Diagnose();
    EXPECT_FALSE(diagnosis.verdict.PairChosen());
    std::ostringstream text;
    diag::WriteText(diagnosis, text);
    EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
              std::string("Verdict: Zentrel would use no autoloader and drive: ") + row.verdict);
  }
}

// The device's name is ANSI text: the JSON form reads it in the machine's
// code page, the text form shows its bytes.
TEST_F(DiagTest, NamesAreReadInTheCodePage) {
  const sim::BuiltHub root = desk_.builder().AddRootHub();
  sim::DeviceOptions drive;
  drive.friendlyName = "Disc\x99 Drive \x80 caf\xE9";
  desk_.AddPair(root, 3, sim::AutoloaderModel::kTk40, 4, drive);
  const diag::Diagnosis diagnosis = diag::Diagnose();
  std::ostringstream text;
  std::ostringstream json;
  diag::WriteText(diagnosis, text);
  diag::WriteJson(diagnosis, TestCodePage, json);
  EXPECT_NE(json.str().find("\"Disc\\u2122 Drive \\u20ac caf\\u00e9\""), std::string::npos) << json.str();
  EXPECT_NE(text.str().find("\"Disc\\x99 Drive \\x80 caf\\xE9\""), std::string::npos) << text.str();
}

}  // namespace
}  // namespace zentrel::testing
