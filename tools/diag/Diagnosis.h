// What zentrel-diag finds: what the program would see on this machine, read
// without changing anything. It sends no frame, opens no pipe for writing and
// moves no tray: it runs the program's own scan into a list of its own, walks
// it with device selection's own judgements, and tries only the opening of
// each autoloader's read pipe, closing it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrel::diag {

// A device on a hub port, as the hub describes it.
struct PortDevice {
  int port = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t serialIndex = 0;       // 0: no serial number
  std::optional<std::string> serial;  // none: it has one, but the request failed
};

struct Hub {
  std::string interfacePath;
  std::string instanceId;             // empty when the path has no instance part
  std::optional<std::string> prefix;  // none: no "ParentIdPrefix", the program passes the hub over
  std::optional<long> openError;      // the hub could not be opened: its Windows error
  int ports = 0;
  std::vector<PortDevice> devices;  // connected ports that are not hubs
};

// A port node of the program's topology list.
struct Node {
  std::string hubId;
  std::string key;
  std::string kindText;  // "storage (CD-ROM)", "storage (disk)", "printer", "other"
  char drive = '0';      // '0': none
  std::string description;
};

// An autoloader or drive candidate of the topology walk and its verdict.
struct Candidate {
  enum class Role { kAutoloader, kDrive };
  Role role = Role::kAutoloader;
  std::string key;
  std::string description;
  bool chosen = false;
  std::string why;
};

// What the interface search would find when the walk opens no autoloader.
struct InterfaceSearch {
  bool runs = false;
  std::string why;   // why it runs or not
  std::string path;  // the first device path naming a model; empty: none
  std::string model;
  std::string outcome;  // the read pipe's opening
};

struct MountedDriveSearch {
  bool runs = false;
  std::string why;
  std::string tried;  // the letters it would try, in its order (last drive first), all unconfirmed
};

struct Diagnosis {
  std::vector<Hub> hubs;
  std::vector<Node> nodes;
  std::string driveLetters;  // the system's drive list
  std::vector<Candidate> candidates;
  InterfaceSearch interfaceSearch;
  MountedDriveSearch mountedDriveSearch;
  bool otherCopyRunning = false;
};

// Looks at the installed machine and desktop; changes nothing.
Diagnosis Diagnose();

// The name of a Windows error the opens can give, with its number:
// "32 (ERROR_SHARING_VIOLATION)".
std::string WindowsErrorText(long error);

}  // namespace zentrel::diag
