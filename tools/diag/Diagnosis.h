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

// A reason why no pair would be chosen, and what to do about it, in words a
// support person can act on.
struct WhyNot {
  std::string reason;
  std::string toDo;
};

// An autoloader or drive candidate of the topology walk and its verdict.
struct Candidate {
  enum class Role { kAutoloader, kDrive };
  Role role = Role::kAutoloader;
  std::string key;
  std::string description;
  bool chosen = false;
  std::string why;
  std::optional<WhyNot> whyNot;  // for a candidate not chosen that the desk may have meant
};

// What the interface search would find when the walk opens no autoloader.
struct InterfaceSearch {
  bool runs = false;
  std::string why;   // why it runs or not
  std::string path;  // the first device path naming a model; empty: none
  std::string model;
  std::string outcome;           // the read pipe's opening
  std::optional<WhyNot> whyNot;  // its pipe does not open, or the devices cannot be listed
};

struct MountedDriveSearch {
  bool runs = false;
  std::string why;
  std::string tried;  // the letters it would try, in its order (last drive first), all unconfirmed
};

// What the program would choose on this machine, told first.
struct Verdict {
  std::string autoloader;  // the model it would open ("Tarrow TK40"); empty: none
  // The one drive letter it would claim on the autoloader's hub; or, found
  // by their letters alone, those it would try in its order, taking the
  // first whose tray the autoloader sees open (`driveConfirmed` false);
  // empty: none.
  std::string drives;
  bool driveConfirmed = false;
  std::vector<WhyNot> whyNot;  // when no pair would be chosen: the first reason first

  bool PairChosen() const { return !autoloader.empty() && !drives.empty(); }
};

struct Diagnosis {
  Verdict verdict;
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
