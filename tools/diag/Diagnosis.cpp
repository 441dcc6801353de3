/*
 * Fills a Diagnosis in two independent ways: the hubs are asked directly about their ports, and
 * the topology scan's list is put through a replay of device selection. The replay hands one Walk
 * from step to step: the topology walk records an opened autoloader and a claimed drive, the
 * interface search may still open an autoloader, and the mounted-drive search reads both results,
 * so the three must run in that order. The verdict sentences are composed here and reported as
 * they stand. The machine and desktop must be installed before Diagnose is called, since
 * everything is reached through them.
 */
#include "tools/diag/Diagnosis.h"

#include "app/SingleCopy.h"
#include "discovery/Candidates.h"
#include "platform/AsciiCase.h"
#include "platform/Desktop.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/Device.h"
#include "usb/HubRequests.h"
#include "usb/NodeKey.h"
#include "usb/WindowsNames.h"

namespace zentrel::diag {
namespace {

using discovery::DriveVerdict;
using platform::machine;

constexpr const char* kRunningCopyHint = "; a running Zentrel holding it is the likely cause";

// The hubs as their ports describe them, every connected device that is not
// a hub, whether or not the program's scan can place it.
std::vector<Hub> ReadHubs() {
  std::vector<Hub> hubs;
  platform::UniqueHandle set(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbHub));
  // A set that cannot be opened gives the same empty list as a machine without hubs.
  if (!set.valid()) return hubs;
  std::string path;
  // Any result other than kOk ends the loop, so a failure part-way ends the list just as its
  // natural end does.
  for (std::uint32_t index = 0;
       machine().DeviceInterfacePath(set.get(), index, path) == platform::EnumResult::kOk; ++index) {
    Hub hub;
    hub.interfacePath = path;
    // A hub that cannot be identified keeps an empty instance id and no prefix, but it is still
    // opened and listed.
    if (auto identity = usb::IdentifyHub(path)) {
      hub.instanceId = identity->id;
      hub.prefix = identity->prefix;
    }
    // Opened as the scan opens it: hub requests need write access.
    platform::UniqueHandle handle(
        machine().CreateFile(path, platform::kGenericWrite, platform::kShareWrite, 0));
    if (!handle.valid()) {
      // Taken straight after the failed opening, before another call can replace the last error.
      hub.openError = machine().LastError();
      hubs.push_back(std::move(hub));
      continue;
    }
    hub.ports = usb::HubPortCount(handle.get());
    // USB numbers hub ports from 1, so the count itself is a valid port. A count of 0 leaves the
    // hub listed without devices.
    for (int port = 1; port <= hub.ports; ++port) {
      const auto device = usb::PortConnection(handle.get(), port);
      if (!device) continue;
      // The serial starts as an empty string, not as an absent one, and is replaced only when the
      // device names a serial number. An absent value therefore always means that the request
      // failed.
      PortDevice found{port, device->vendorId, device->productId, device->serialIndex, std::string()};
      if (device->serialIndex != 0)
        found.serial = usb::PortSerialString(handle.get(), port, device->serialIndex);
      hub.devices.push_back(std::move(found));
    }
    hubs.push_back(std::move(hub));
  }
  return hubs;
}

// 'A' and 'M' share one text because WalkCandidates treats both as the autoloader family; a kind
// added to one place has to be added to the other.
std::string KindText(char kind) {
  switch (kind) {
    case 'C':
      return "storage (CD-ROM)";
    case 'D':
      return "storage (disk)";
    case 'P':
      return "printer";
    case 'A':
    case 'M':
      return "other (autoloader family)";
    default:
      return "other";
  }
}

// Opens the read pipe alone, and closes it at once; the Windows error when
// it does not open.
std::optional<long> TryReadPipe(const std::string& path) {
  // Sharing both ways keeps this short opening from shutting out another program that wants the
  // pipe in the meantime. The result reads the other way round from a success flag: an empty
  // optional means that the pipe opened.
  platform::UniqueHandle pipe(machine().CreateFile(path, platform::kGenericRead,
                                                   platform::kShareRead | platform::kShareWrite,
                                                   platform::Machine::kOpenOverlapped));
  if (pipe.valid()) return std::nullopt;
  return machine().LastError();
}

// For "its read pipe PIPE00" and error 32 this gives "its read pipe PIPE00 cannot be opened:
// Windows error 32 (ERROR_SHARING_VIOLATION)" followed by the hint; other errors get no hint.
std::string PipeFailure(const char* pipe, long error) {
  std::string text = std::string(pipe) + " cannot be opened: Windows error " + WindowsErrorText(error);
  if (error == platform::kErrorSharingViolation) text += kRunningCopyHint;
  return text;
}

const char* DriveVerdictText(DriveVerdict verdict) {
  // There is no default case, so a compiler can warn when a verdict is added without a text. The
  // empty string at the end only serves values outside the enumeration.
  switch (verdict) {
    case DriveVerdict::kTaken:
      return "chosen: a CD/DVD drive with a letter on the autoloader's hub or a hub directly below it";
    case DriveVerdict::kNoChannel:
      return "not chosen: no autoloader is open when the walk reaches it (none found, or it comes later "
             "in the walk)";
    case DriveVerdict::kLetterKnown:
      return "not chosen: the drive is known already";
    case DriveVerdict::kClaimed:
      return "not chosen: claimed already";
    case DriveVerdict::kNotCdRom:
      return "not chosen: not a CD/DVD drive";
    case DriveVerdict::kNoLetter:
      return "not chosen: no drive letter";
    case DriveVerdict::kNotOnLoaderHub:
      return "not chosen: not on the autoloader's hub or a hub directly below it";
  }
  return "";
}

// The state of device selection as the walk goes on.
struct Walk {
  // Once set, by the walk or by the interface search, this is not cleared again.
  bool channelOpen = false;
  bool letterKnown = false;
  std::optional<std::string> loaderKey = std::string();  // empty at start: contained in every hub key
};

// The tests run from cheap to intrusive, so a pipe is opened only for a known model while no
// autoloader is open yet. A refusal leaves `walk` untouched, which gives the next autoloader in
// the list its own try.
void JudgeAutoloader(const usb::PortInfo& info, const usb::DrvList& node, Walk& walk, Candidate& candidate) {
  if (discovery::ModelWithId(platform::ToUpperAscii(info.vidPid)) == nullptr) {
    candidate.why = "not chosen: not one of the five model ids";
    return;
  }
  if (walk.channelOpen) {
    candidate.why = "not chosen: an autoloader earlier in the walk is opened first";
    return;
  }
  const std::string pipe = discovery::ReadPipePath(usb::NodeIdentity(node.key));
  if (const auto error = TryReadPipe(pipe)) {
    candidate.why = std::string("not chosen: ") + PipeFailure("its read pipe PIPE00", *error);
    return;
  }
  candidate.chosen = true;
  candidate.why = "chosen: one of the five model ids, and its read pipe opens (the write pipe is not tried)";
  // Both fields change together: from here on drives are judged against this autoloader's hub.
  // Drives met earlier keep the verdict they got without one.
  walk.channelOpen = true;
  walk.loaderKey = discovery::LoaderKeyFor(info.hubPrefix);
}

// The topology walk of device selection over `list`, told candidate by
// candidate. The walk ends where the program's ends: at the drive it claims.
std::vector<Candidate> WalkCandidates(const usb::TopologyList& list, Walk& walk) {
  // The order of the list decides the verdicts. With drive E, an autoloader and drive F on one
  // hub, E is refused because no autoloader is open yet, the autoloader is chosen if its pipe
  // opens, F is then chosen, and whatever follows is "not reached".
  std::vector<Candidate> candidates;
  for (const usb::HubEntry& hub : list) {
    // Node 0 stands for the hub itself, so the port nodes start at 1; a hub without ports is
    // passed over.
    for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
      const usb::DrvList& node = hub.nodes[n];
      const usb::PortInfo info = usb::PortInfoOf(hub, node);
      const bool family = info.kind == 'A' || info.kind == 'M';
      if (!family && info.kind != 'C' && info.kind != 'D') continue;  // neither kind of candidate
      Candidate candidate;
      candidate.key = node.key;
      candidate.description = node.detail;
      // Later candidates are still listed, but no pipe is opened for them, since selection would
      // not have got this far.
      if (walk.letterKnown) {
        candidate.role = family ? Candidate::Role::kAutoloader : Candidate::Role::kDrive;
        candidate.why = "not reached: the walk ends at the drive it claims";
      } else if (family) {
        JudgeAutoloader(info, node, walk, candidate);
      } else {
        candidate.role = Candidate::Role::kDrive;
        const DriveVerdict verdict = discovery::JudgeDrivePort(info, walk.channelOpen, false, walk.loaderKey);
        candidate.chosen = verdict == DriveVerdict::kTaken;
        candidate.why = DriveVerdictText(verdict);
        // This branch runs only while no drive is claimed, so a refused drive leaves the flag
        // false and the first chosen one sets it for good.
        walk.letterKnown = candidate.chosen;
      }
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

// Runs after the walk, so drives that the walk refused for want of an autoloader are not judged
// again when one opens here; only the mounted-drive search can still offer them.
InterfaceSearch SearchInterfaces(Walk& walk) {
  InterfaceSearch search;
  if (walk.channelOpen) {
    search.why = "does not run: the walk opens an autoloader";
    return search;
  }
  search.runs = true;
  search.why = "runs: the walk opens no autoloader";
  const auto found = discovery::FindModelInterface();
  if (!found) {
    search.outcome = "the USB device interfaces cannot be listed";
    return search;
  }
  if (found->model == nullptr) {
    search.outcome = "no device path names one of the five model ids";
    return search;
  }
  // Path and model are filled in before the pipe is tried, so a failed opening still names the
  // device.
  search.path = found->path;
  search.model = found->model->modelLine;
  if (const auto error = TryReadPipe(discovery::InterfaceReadPipePath(found->path))) {
    search.outcome = "not opened: " + PipeFailure("its read pipe (the path and \\0)", *error);
  } else {
    search.outcome = "opened: its read pipe opens (the write pipe is not tried)";
    walk.channelOpen = true;
  }
  return search;
}

MountedDriveSearch SearchMountedDrives(const Walk& walk) {
  MountedDriveSearch search;
  if (!walk.channelOpen) {
    search.why = "does not run: no autoloader is open";
    return search;
  }
  if (walk.letterKnown) {
    search.why = "does not run: the walk claims the drive";
    return search;
  }
  const auto letters = discovery::MountedDriveSearchLetters();
  platform::UniqueRegKey mountedDevices;
  // An unreadable drive list skips the opening of the registry key. `runs` stays false in either
  // case, although the walk's result called for this search.
  if (!letters || !mountedDevices.open(platform::kHkeyLocalMachine, usb::kMountedDevicesKey)) {
    search.why = "does not run: the drive list or the mounted devices cannot be read";
    return search;
  }
  search.runs = true;
  search.why =
      "runs: the walk claims no drive. Each drive below is unconfirmed: the program opens its tray and takes "
      "the first whose opening the autoloader sees; this tool moves no tray";
  // Goes backwards through the letters: with "CDEF", where E and F pass the test, `tried` becomes
  // "FE".
  for (auto letter = letters->rbegin(); letter != letters->rend(); ++letter) {
    if (discovery::MountsUsbCdRom(mountedDevices.get(), *letter)) search.tried.push_back(*letter);
  }
  return search;
}

}  // namespace

// An error without a name here gives its number alone, so 87 becomes "87".
std::string WindowsErrorText(long error) {
  const char* name = nullptr;
  switch (error) {
    case platform::kErrorFileNotFound:
      name = "ERROR_FILE_NOT_FOUND";
      break;
    case 3:
      name = "ERROR_PATH_NOT_FOUND";
      break;
    case platform::kErrorAccessDenied:
      name = "ERROR_ACCESS_DENIED";
      break;
    case platform::kErrorSharingViolation:
      name = "ERROR_SHARING_VIOLATION";
      break;
    case 1167:
      name = "ERROR_DEVICE_NOT_CONNECTED";
      break;
    default:
      break;
  }
  return std::to_string(error) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

Diagnosis Diagnose() {
  Diagnosis diagnosis;
  diagnosis.otherCopyRunning = platform::desktop().ProgramInstanceRunning(app::kInstanceName);
  diagnosis.hubs = ReadHubs();
  usb::TopologyList list;
  usb::ScanInto(list);
  // This list holds what the scan could place, while `hubs` holds what the ports reported, so a
  // device found only there is one that the scan left out.
  for (const usb::HubEntry& hub : list) {
    for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
      const usb::DrvList& node = hub.nodes[n];
      diagnosis.nodes.push_back({hub.nodes[0].key, node.key, KindText(node.key[usb::kKeyKind]),
                                 node.key[usb::kKeyDrive], node.detail});
    }
  }
  // An unreadable drive list becomes an empty string here; the mounted-drive search asks again and
  // reports the failure in its own text.
  diagnosis.driveLetters = discovery::MountedDriveSearchLetters().value_or("");
  Walk walk;
  diagnosis.candidates = WalkCandidates(list, walk);
  diagnosis.interfaceSearch = SearchInterfaces(walk);
  diagnosis.mountedDriveSearch = SearchMountedDrives(walk);
  return diagnosis;
}

}  // namespace zentrel::diag
