// Storage class and drive letter, printers, descriptions and read limits, as
// the scan applies them to one device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/usb/TopologyFixture.h"

namespace zentrel::usb {
namespace {

using sim::BuiltHub;
using sim::DeviceOptions;
using sim::MachineBuilder;
using sim::Registration;
using sim::SimRegistry;

// Runs the topology scan on one device at a time and compares the text of its port node with an
// expected "key | detail" string. Each table row brings a setup function; Check gives it the hub
// from RootHub, has ScanMachine build and scan, and reads the first port node. In a key, counted
// from 0, character 2 is the class, 3 the drive letter or '0', 4 the service flag, 5 the port, and
// the identity starts at 6. So "00CEY4vid_..." is a CD drive at E: with a service on port 4. The
// three tests vary storage lists and mounts, printer queues, and value lengths.
constexpr const char* kCdromEnum = "SYSTEM\\CurrentControlSet\\Services\\cdrom\\Enum";

// The ids are fixed because the expected strings spell them out: a device found by location has
// the identity hub prefix, '&', port, so port 4 here gives "6&1a2b3c4d&0&4".
BuiltHub RootHub(MachineBuilder& builder) {
  return builder.AddRootHub({.instanceId = "4&2b4f6e9e&0", .parentIdPrefix = "6&1a2b3c4d&0"});
}

// The rows are data alone: setup runs inside Check, one row after another, so a row must not rely
// on what an earlier one built.
struct Case {
  const char* name;
  std::function<void(MachineBuilder&, const BuiltHub&)> setup;
  std::string expected;  // "key | detail" of the one port node, or "none"
};

class DeviceClassTest : public TopologyTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const auto nodes = ScanMachine([&](MachineBuilder& b) { c.setup(b, RootHub(b)); });
      // Row 0 of a hub's vector is the hub's own line, so the device is at index 1. An empty
      // result means that the hub was dropped too, and is compared as "none".
      const std::string found = nodes.empty() ? "none" : nodes[0].at(1);
      EXPECT_EQ(found, c.expected) << c.name;
    }
  }
};

TEST_F(DeviceClassTest, StorageClassAndDriveLetter) {
  const std::string cd = "vid_152d&pid_2339#";
  // Starts with the separator, so that a row can join key and detail by simple concatenation.
  const std::string cdName = " | TSSTcorp CDDVDW SE-208DB USB Device";
  Check({
      {"CD drive by location with ParentIdPrefix",
       [](auto& b, auto& hub) {
         // The device's own prefix "7&2a3b4c5d&0" does not show in the expected key: the identity
         // is still made of the hub's prefix and the port.
         b.AddCdDrive(hub, 4, {.parentIdPrefix = "7&2a3b4c5d&0", .driveLetter = 'E'});
       },
       "00CEY4" + cd + "6&1a2b3c4d&0&4" + cdName},
      {"CD drive by location without ParentIdPrefix",
       [](auto& b, auto& hub) { b.AddCdDrive(hub, 4, {.parentIdPrefix = "", .driveLetter = 'E'}); },
       "00CEY4" + cd + "6&1a2b3c4d&0&4" + cdName},
      {"CD drive by serial without ParentIdPrefix",
       [](auto& b, auto& hub) {
         // Registered by serial, the drive's identity ends in the serial in lower case, "cd0001",
         // and holds neither hub prefix nor port.
         b.AddCdDrive(hub, 4,
                      {.serial = u"CD0001", .registration = Registration::kBySerial, .driveLetter = 'E'});
       },
       "00CEY4" + cd + "cd0001" + cdName},
      {"CD drive by serial with ParentIdPrefix",
       [](auto& b, auto& hub) {
         b.AddCdDrive(hub, 4,
                      {.serial = u"CD0001",
                       .registration = Registration::kBySerial,
                       .parentIdPrefix = "7&44444444&0",
                       .driveLetter = 'E'});
       },
       "00CEY4" + cd + "cd0001" + cdName},
      {"storage retry by serial past a leftover location instance",
       [](auto& b, auto& hub) {
         // Leaves a location instance in the registry beside the one by serial. The expected
         // identity is the serial's, so the scan must not settle for the leftover.
         b.AddCdDrive(hub, 4,
                      {.serial = u"CD0001",
                       .registration = Registration::kBySerial,
                       .keepLocationKey = true,
                       .driveLetter = 'E'});
       },
       "00CEY4" + cd + "cd0001" + cdName},
      {"storage retry without an instance by serial passes the port over",
       [](auto& b, auto& hub) { b.AddCdDrive(hub, 4, {.serial = u"CD0001", .driveLetter = 'E'}); }, "none"},
      {"listed by both class services: CD-ROM first",
       [](auto& b, auto& hub) { b.AddCdDrive(hub, 4, {.driveLetter = 'E', .listedAsDiskToo = true}); },
       "00CEY4" + cd + "6&1a2b3c4d&0&4" + cdName},
      {"service name in lower case",
       [](auto& b, auto& hub) { b.AddCdDrive(hub, 4, {.service = "usbstor", .driveLetter = 'E'}); },
       "00CEY4" + cd + "6&1a2b3c4d&0&4" + cdName},
      {"stick whose mount value names its volume child",
       [](auto& b, auto& hub) {
         b.AddUsbStick(hub, 5, {.serial = u"S1", .driveLetter = 'F', .volumeChild = true});
       },
       "00DFY5vid_0781&pid_5567#s1 | SanDisk Cruzer Blade USB Device"},
      {"stick that is listed but not mounted keeps drive '0'",
       [](auto& b, auto& hub) {
         // The class and the drive letter come from separate lookups: the class list still yields
         // 'D', while the missing mount leaves '0' in the letter's place.
         b.AddUsbStick(hub, 5, {.serial = u"S1", .driveLetter = 'F', .mounted = false});
       },
       "00D0Y5vid_0781&pid_5567#s1 | SanDisk Cruzer Blade USB Device"},
      {"storage listed by neither service gets its own description",
       [](auto& b, auto& hub) {
         b.AddDevice(hub, 1, {.service = "USBSTOR", .deviceDesc = "@usb.inf,%s%;USB Mass Storage Device"});
       },
       "00N0Y1vid_046d&pid_c52b#6&1a2b3c4d&0&1 | USB Mass Storage Device"},
      {"listed storage whose instance key is missing keeps its id",
       [](auto& b, auto& hub) {
         // AddDevice is used in place of AddCdDrive, and the class list is written by hand, so
         // that it names a child instance for which no key exists.
         b.AddDevice(hub, 1, {.service = "USBSTOR"});
         b.EditRegistry([](SimRegistry& r) {
           r.SetDword(kCdromEnum, "Count", 1);
           // The last part, "6&1a2b3c4d&0&1&0", begins with the device's hub prefix and port,
           // which ties the entry to the device. With no key to read a description from, that part
           // itself becomes the detail.
           r.SetString(kCdromEnum, "0", "USBSTOR\\CdRom&Ven_Gone\\6&1a2b3c4d&0&1&0");
         });
       },
       "00C0Y1vid_046d&pid_c52b#6&1a2b3c4d&0&1 | 6&1a2b3c4d&0&1&0"},
      {"a class list value over 360 bytes is passed over",
       [](auto& b, auto& hub) {
         const auto drive = b.AddCdDrive(hub, 4, {.driveLetter = 'E'});
         b.EditRegistry([&](SimRegistry& r) {
           // 360 characters and the NUL make 361 bytes, one over the limit.
           r.SetString(kCdromEnum, "0", std::string(360, 'x'));
           // The real entry moves to "1", so the drive is found only if the search goes on past
           // the oversized value.
           r.SetString(kCdromEnum, "1", drive.childInstance);
           r.SetDword(kCdromEnum, "Count", 2);
         });
       },
       "00CEY4" + cd + "6&1a2b3c4d&0&4" + cdName},
      {"a Count far beyond the values ends at the first missing one",
       [](auto& b, auto& hub) {
         b.AddDevice(hub, 1, {.service = "USBSTOR", .deviceDesc = "Disk"});
         // Count is no more than an upper bound. A loop that trusted it would try over four
         // billion value names.
         b.EditRegistry([](SimRegistry& r) { r.SetDword(kCdromEnum, "Count", 0xFFFFFFFFu); });
       },
       "00N0Y1vid_046d&pid_c52b#6&1a2b3c4d&0&1 | Disk"},
      {"a device prefix over its 24-byte limit falls back to hub prefix and port",
       [](auto& b, auto& hub) { b.AddCdDrive(hub, 4, {.parentIdPrefix = std::string(24, '7')}); },
       "00N0Y4" + cd + "6&1a2b3c4d&0&4 | USB Mass Storage Device"},
  });
}

TEST_F(DeviceClassTest, Printers) {
  // The last figure is port 6, on which the rows found by location put their printer. The row by
  // serial spells out its own identity.
  const std::string printer = "vid_03f0&pid_2b17#6&1a2b3c4d&0&6";
  Check({
      {"with a queue: the queue's name",
       [](auto& b, auto& hub) { b.AddPrinter(hub, 6, {.queueName = "Office LaserJet"}); },
       "00P0Y6" + printer + " | Office LaserJet"},
      {"without a queue: service flag N and the printer instance's description",
       [](auto& b, auto& hub) { b.AddPrinter(hub, 6); }, "00P0N6" + printer + " | HP LaserJet 1020"},
      {"without a queue or printer description: the device's own",
       [](auto& b, auto& hub) { b.AddPrinter(hub, 6, {.printerDesc = ""}); },
       "00P0N6" + printer + " | USB Printing Support"},
      {"a queue name over 67 characters ends the queue search",
       [](auto& b, auto& hub) { b.AddPrinter(hub, 6, {.queueName = std::string(68, 'Z')}); },
       "00P0N6" + printer + " | HP LaserJet 1020"},
      {"found by serial number with ParentIdPrefix",
       [](auto& b, auto& hub) {
         // No location part is left in this identity, yet the queue "Q" must still be found, as
         // the flag 'Y' and the detail show.
         b.AddPrinter(hub, 6, {.serial = u"PRN1", .registration = Registration::kBySerial, .queueName = "Q"});
       },
       "00P0Y6vid_03f0&pid_2b17#prn1 | Q"},
  });
}

// The limits count stored bytes, NUL included: 160 for a description and 48 for a service. Thus
// 159 characters and a NUL fit, 160 and a NUL do not, and 160 without a NUL fit again and are read
// whole. Too long a description reads as "NoDeviceDesc", too long a service as flag 'N'.
TEST_F(DeviceClassTest, DescriptionsAndReadLimits) {
  const std::string device = "vid_046d&pid_c52b#6&1a2b3c4d&0&1";
  auto withValue = [](const char* name, std::string bytes) {
    // Captures by value, since Check calls the returned function long after withValue has returned
    // and its parameters are gone.
    return [name, bytes](MachineBuilder& b, const BuiltHub& hub) {
      const auto added = b.AddDevice(hub, 1);
      // Writes the bytes as given, without adding a NUL, so each row decides length and ending
      // itself. It runs after AddDevice because it needs the instance key and must replace the
      // value written there.
      b.EditRegistry([&](SimRegistry& r) { r.SetValue(added.instanceKey, name, platform::kRegSz, bytes); });
    };
  };
  // Literals with a NUL inside carry an explicit length, as std::string would otherwise stop at
  // the NUL: "@input.inf,%x%;Model" has 20 characters, hence 21.
  Check({
      {"description after ';'", withValue("DeviceDesc", std::string("@input.inf,%x%;Model\0", 21)),
       "00N0Y1" + device + " | Model"},
      {"description without ';'", withValue("DeviceDesc", std::string("Plain Device\0", 13)),
       "00N0Y1" + device + " | Plain Device"},
      {"description of 159 characters and NUL", withValue("DeviceDesc", std::string(159, 'd') + '\0'),
       "00N0Y1" + device + " | " + std::string(159, 'd')},
      {"description of 160 characters and NUL", withValue("DeviceDesc", std::string(160, 'd') + '\0'),
       "00N0Y1" + device + " | NoDeviceDesc"},
      {"description of 160 characters without NUL", withValue("DeviceDesc", std::string(160, 'd')),
       "00N0Y1" + device + " | " + std::string(160, 'd')},
      {"description of length 0", withValue("DeviceDesc", ""), "00N0Y1" + device + " | "},
      {"service of 47 characters and NUL", withValue("Service", std::string(47, 's') + '\0'),
       "00N0Y1" + device + " | USB Input Device"},
      {"service of 48 characters and NUL", withValue("Service", std::string(48, 's') + '\0'),
       "00N0N1" + device + " | USB Input Device"},
      {"no service value",
       [](auto& b, auto& hub) { b.AddDevice(hub, 1, {.service = "", .deviceDesc = "Bare"}); },
       "00N0N1" + device + " | Bare"},
  });
}

}  // namespace
}  // namespace zentrel::usb
