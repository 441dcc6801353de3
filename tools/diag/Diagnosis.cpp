/*
 * Retraces how the program picks an autoloader and its drive, and records why each device is or is
 * not taken. Diagnose gathers the hubs, the scanned nodes and the drive letters, then runs three
 * searches in a fixed order: the walk over the scanned nodes, the search of device paths, and the
 * search of mounted drives. They share a Walk, which holds the autoloader opened and the drive
 * claimed so far; each later search runs only if the earlier ones left a gap, so their order
 * cannot change. Judge turns the end state into the verdict, with reasons when no pair came out.
 */
#include "tools/diag/Diagnosis.h"

#include <algorithm>

#include "app/SingleCopy.h"
#include "discovery/Candidates.h"
#include "platform/AsciiCase.h"
#include "platform/Desktop.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/Types.h"
#include "usb/Device.h"
#include "usb/HubRequests.h"
#include "usb/NodeKey.h"
#include "usb/WindowsNames.h"

namespace zentrel::diag {
namespace {

using discovery::DriveVerdict;
using platform::machine;

constexpr const char* kRunningCopyHint = "; a running Zentrel holding it is the likely cause";
// Written out by hand, so it has to be kept in step with the models ModelWithId knows.
constexpr const char* kModels = "a Tarrow TK40, TK62, TK64, RV70 or TK60";
constexpr const char* kPlugDriveToLoaderHub =
    "plug the drive into the same USB hub as the autoloader (or into a hub plugged into that hub)";

// "Tarrow TK40" of the line "ALX Device Name: Tarrow TK40".
std::string ModelName(const discovery::AutoloaderModel& model) {
  // The line must hold ": ". If it did not, find would give npos, npos + 2 would wrap to 1, and
  // the result would be the line without its first character.
  const std::string_view line = model.modelLine;
  return std::string(line.substr(line.find(": ") + 2));
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Why the read pipe of the autoloader `model` did not open, and what to do.
WhyNot PipeWhyNot(const std::string& model, long error, bool otherCopyRunning) {
  // Sharing violation and access denied are both read as "somebody holds it"; whether a copy of
  // the program runs then decides whom the advice names. The two not-found errors mean that the
  // pipe itself is absent, which points at the driver. Other errors are shown with their number.
  const std::string autoloader = "the autoloader " + model;
  switch (error) {
    case platform::kErrorSharingViolation:
    case platform::kErrorAccessDenied:
      if (otherCopyRunning) {
        return {"another copy of Zentrel holds " + autoloader,
                "use that copy (its icon is in the notification area), or end it and start Zentrel again"};
      }
      return {"another program holds " + autoloader,
              "end the program that uses the autoloader, or unplug the autoloader and plug it back in"};
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return {"the driver of " + autoloader + " is not installed (its pipe does not exist)",
              "install the autoloader's USB driver, then unplug the autoloader and plug it back in"};
    default:
      return {
          autoloader + " cannot be opened (Windows error " + WindowsErrorText(error) + ")",
          "unplug the autoloader and plug it back in; if that does not help, install its USB driver again"};
  }
}

// The hubs as their ports describe them, every connected device that is not
// a hub, whether or not the program's scan can place it.
std::vector<Hub> ReadHubs() {
  // An empty result means either no hubs or a list that could not be opened; the report shows both
  // alike. The numbering of interfaces ends at the first result other than kOk.
  std::vector<Hub> hubs;
  platform::UniqueHandle set(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbHub));
  if (!set.valid()) return hubs;
  std::string path;
  for (std::uint32_t index = 0;
       machine().DeviceInterfacePath(set.get(), index, path) == platform::EnumResult::kOk; ++index) {
    Hub hub;
    hub.interfacePath = path;
    // When the hub cannot be identified, both fields stay unset, and the hub is still opened and
    // listed.
    if (auto identity = usb::IdentifyHub(path)) {
      hub.instanceId = identity->id;
      hub.prefix = identity->prefix;
    }
    // Opened as the scan opens it: hub requests need write access.
    platform::UniqueHandle handle(
        machine().CreateFile(path, platform::kGenericWrite, platform::kShareWrite, 0));
    if (!handle.valid()) {
      // The error is fetched before any other system call, which could replace it.
      hub.openError = machine().LastError();
      // The hub is kept with its error so that the report can name it.
      hubs.push_back(std::move(hub));
      continue;
    }
    hub.ports = usb::HubPortCount(handle.get());
    // USB hub ports are numbered from 1, so the last port is `ports` itself.
    for (int port = 1; port <= hub.ports; ++port) {
      const auto device = usb::PortConnection(handle.get(), port);
      if (!device) continue;
      // `serial` starts as an empty string, not as none: none is left to mean that the device has
      // a serial number which could not be read. With index 0 there is nothing to ask for, and the
      // empty string stays.
      PortDevice found{port, device->vendorId, device->productId, device->serialIndex, std::string()};
      if (device->serialIndex != 0)
        found.serial = usb::PortSerialString(handle.get(), port, device->serialIndex);
      hub.devices.push_back(std::move(found));
    }
    hubs.push_back(std::move(hub));
  }
  return hubs;
}

// The letters are those WalkCandidates sorts by: 'A' and 'M' are the autoloader family, 'C' and
// 'D' storage. A letter added there needs its text here.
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
  // The handle closes when the function returns, so the pipe is held for this call only. Granting
  // both kinds of sharing keeps this open from shutting out other programs meanwhile, but it still
  // fails if a holder shares nothing.
  platform::UniqueHandle pipe(machine().CreateFile(path, platform::kGenericRead,
                                                   platform::kShareRead | platform::kShareWrite,
                                                   platform::Machine::kOpenOverlapped));
  // No value means success, so callers enter their `if (const auto error = ...)` branch on
  // failure.
  if (pipe.valid()) return std::nullopt;
  return machine().LastError();
}

// `pipe` is the wording that starts the sentence, not a path. The hint at a running copy is added
// for a sharing violation alone, and whether or not a copy was found running.
std::string PipeFailure(const char* pipe, long error) {
  std::string text = std::string(pipe) + " cannot be opened: Windows error " + WindowsErrorText(error);
  if (error == platform::kErrorSharingViolation) text += kRunningCopyHint;
  return text;
}

const char* DriveVerdictText(DriveVerdict verdict) {
  // There is no default case, so a compiler that checks switches over enums can point at a verdict
  // added without a text.
  switch (verdict) {
    case DriveVerdict::kTaken:
      return "chosen: a CD/DVD drive with a letter on the autoloader's hub or a hub directly below it";
    case DriveVerdict::kNoChannel:
      return "not chosen: no autoloader is open yet when Zentrel comes to it (none found, or it is listed "
             "later)";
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

// What keeps a CD/DVD drive from being the autoloader's, once an autoloader
// is open; none for what is not a CD/DVD drive or not the reason.
std::optional<WhyNot> DriveWhyNot(DriveVerdict verdict, const std::string& description, char drive) {
  const std::string named = "the drive " + Quoted(description);
  switch (verdict) {
    case DriveVerdict::kNoLetter:
      return WhyNot{named + " has no drive letter",
                    "give it a letter in Disk Management, or unplug it and plug it back in"};
    case DriveVerdict::kNoChannel:  // met before the autoloader, which comes first on its own hub
    case DriveVerdict::kNotOnLoaderHub:
      return WhyNot{named + " (" + drive + ":) is not on the autoloader's USB hub", kPlugDriveToLoaderHub};
    default:
      return std::nullopt;
  }
}

// The state of device selection as the walk goes on.
struct Walk {
  // Set before the walk begins; it changes the wording of the advice, never the choice.
  bool otherCopyRunning = false;
  std::optional<std::string> loaderKey = std::string();  // empty at start: contained in every hub key
  std::string loaderModel;                               // the model of the autoloader opened, empty: none
  char drive = '0';                                      // the drive claimed, '0': none

  // The model's name doubles as the flag, so whoever opens an autoloader must store a name that is
  // not empty. "Open" means that the read pipe opened when tried; it has been closed again since.
  bool channelOpen() const { return !loaderModel.empty(); }
  bool letterKnown() const { return drive != '0'; }
};

// The tests run from cheap to intrusive: a foreign model or a second autoloader is settled without
// touching its pipe. A foreign model gets its advice even after another autoloader opened;
// WhyNoPair then leaves it out, because it looks at drives only.
void JudgeAutoloader(const usb::PortInfo& info, const usb::DrvList& node, Walk& walk, Candidate& candidate) {
  const std::string vidPid = platform::ToUpperAscii(info.vidPid);
  const discovery::AutoloaderModel* model = discovery::ModelWithId(vidPid);
  if (model == nullptr) {
    candidate.why = std::string("not chosen: not a model Zentrel drives (") + kModels + ")";
    candidate.whyNot = WhyNot{"the device " + Quoted(node.detail) + " (" + vidPid +
                                  ") is of the autoloader's family, but not a model Zentrel drives",
                              std::string("connect ") + kModels};
    return;
  }
  // An autoloader whose pipe failed does not count as open, so the next one listed still gets its
  // try.
  if (walk.channelOpen()) {
    candidate.why = "not chosen: Zentrel opens the autoloader listed before it";
    return;
  }
  const std::string pipe = discovery::ReadPipePath(usb::NodeIdentity(node.key));
  if (const auto error = TryReadPipe(pipe)) {
    candidate.why = std::string("not chosen: ") + PipeFailure("its read pipe PIPE00", *error);
    candidate.whyNot = PipeWhyNot(ModelName(*model), *error, walk.otherCopyRunning);
    return;
  }
  candidate.chosen = true;
  candidate.why = "chosen: a model Zentrel drives, and its read pipe opens (the write pipe is not tried)";
  // From here on drives are judged against this hub's key. Before, the key was the empty string,
  // which every hub key contains.
  walk.loaderKey = discovery::LoaderKeyFor(info.hubPrefix);
  walk.loaderModel = ModelName(*model);
}

// The topology walk of device selection over `list`, told candidate by
// candidate. The walk ends where the program's ends: at the drive it claims.
std::vector<Candidate> WalkCandidates(const usb::TopologyList& list, Walk& walk) {
  std::vector<Candidate> candidates;
  for (const usb::HubEntry& hub : list) {
    // Node 0 stands for the hub itself, and its key serves Diagnose as the hub's id; the devices
    // start at 1.
    for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
      const usb::DrvList& node = hub.nodes[n];
      const usb::PortInfo info = usb::PortInfoOf(hub, node);
      const bool family = info.kind == 'A' || info.kind == 'M';
      if (!family && info.kind != 'C' && info.kind != 'D') continue;  // neither kind of candidate
      Candidate candidate;
      candidate.key = node.key;
      candidate.description = node.detail;
      // Once a drive is claimed, the remaining devices are listed but not judged, and no further
      // pipe is opened.
      if (walk.letterKnown()) {
        candidate.role = family ? Candidate::Role::kAutoloader : Candidate::Role::kDrive;
        candidate.why = "not looked at: Zentrel stops at the first pair";
      } else if (family) {
        JudgeAutoloader(info, node, walk, candidate);
      } else {
        candidate.role = Candidate::Role::kDrive;
        // A drive listed ahead of the autoloader gets kNoChannel and is not judged again when one
        // opens later, so the order of the list matters.
        const DriveVerdict verdict =
            discovery::JudgeDrivePort(info, walk.channelOpen(), false, walk.loaderKey);
        candidate.chosen = verdict == DriveVerdict::kTaken;
        candidate.why = DriveVerdictText(verdict);
        // Disks are judged and listed as well, but advice on letters and hubs is given for CD/DVD
        // drives only.
        if (info.kind == 'C') candidate.whyNot = DriveWhyNot(verdict, node.detail, info.drive);
        // Claiming the letter sends every later candidate into the "not looked at" branch above.
        if (candidate.chosen) walk.drive = info.drive;
      }
      candidates.push_back(std::move(candidate));
    }
  }
  // Without an autoloader open, no drive is judged: what to do is about the
  // autoloader.
  if (!walk.channelOpen()) {
    for (Candidate& candidate : candidates) {
      if (candidate.role == Candidate::Role::kDrive) candidate.whyNot.reset();
    }
  }
  return candidates;
}

// The fallback for when no listed autoloader opened. `why` tells whether the search runs and
// `outcome` what came of it, so `outcome` stays empty when it does not run.
InterfaceSearch SearchInterfaces(Walk& walk) {
  InterfaceSearch search;
  if (walk.channelOpen()) {
    search.why = "does not run: an autoloader above opens";
    return search;
  }
  search.runs = true;
  search.why = "runs: none of the autoloaders above opens";
  const auto found = discovery::FindModelInterface();
  // Two failures are kept apart: no result means that the devices could not be listed, while a
  // result without a model means that they were listed and none matched.
  if (!found) {
    search.outcome = "the USB device interfaces cannot be listed";
    search.whyNot = WhyNot{"Windows does not list the USB devices", "restart Windows"};
    return search;
  }
  // No reason is given here; WhyNoPair adds "no autoloader is connected" when the walk listed none
  // either.
  if (found->model == nullptr) {
    search.outcome = "no USB device's path holds the id of a model Zentrel drives";
    return search;
  }
  // The path is stored before the pipe is tried, so that a device which is present but does not
  // open is not reported as not connected.
  search.path = found->path;
  search.model = found->model->modelLine;
  if (const auto error = TryReadPipe(discovery::InterfaceReadPipePath(found->path))) {
    search.outcome = "not opened: " + PipeFailure("its read pipe (the path and \\0)", *error);
    search.whyNot = PipeWhyNot(ModelName(*found->model), *error, walk.otherCopyRunning);
  } else {
    search.outcome = "opened: its read pipe opens (the write pipe is not tried)";
    // The hub key stays as it was: the walk that compares drives with it is over, and the drive
    // can now be found by its letter alone.
    walk.loaderModel = ModelName(*found->model);
  }
  return search;
}

MountedDriveSearch SearchMountedDrives(const Walk& walk) {
  MountedDriveSearch search;
  if (!walk.channelOpen()) {
    search.why = "does not run: no autoloader is open";
    return search;
  }
  if (walk.letterKnown()) {
    search.why = "does not run: the drive on the autoloader's hub is chosen";
    return search;
  }
  const auto letters = discovery::MountedDriveSearchLetters();
  platform::UniqueRegKey mountedDevices;
  // The registry key is opened only when the letters were read. Either failure leaves `runs` false
  // with an autoloader open and no drive claimed, a state WhyNoPair recognises.
  if (!letters || !mountedDevices.open(platform::kHkeyLocalMachine, usb::kMountedDevicesKey)) {
    search.why = "does not run: the drive list or the mounted devices cannot be read";
    return search;
  }
  search.runs = true;
  search.why =
      "runs: no drive on the autoloader's hub is chosen. Each drive below is unconfirmed: Zentrel opens its "
      "tray and takes the first whose opening the autoloader sees; this tool moves no tray";
  // The letters are gone through from the last to the first, and `tried` keeps that order because
  // the report says that the first one seen open is taken. With letters "CEF", where E and F are
  // USB CD-ROMs, `tried` becomes "FE".
  for (auto letter = letters->rbegin(); letter != letters->rend(); ++letter) {
    if (discovery::MountsUsbCdRom(mountedDevices.get(), *letter)) search.tried.push_back(*letter);
  }
  return search;
}

// Why no pair would be chosen, the likeliest cause first: what kept each
// autoloader from opening (or, once one opens, each drive from being its
// drive), then what is missing.
std::vector<WhyNot> WhyNoPair(const Diagnosis& d, const Walk& walk) {
  std::vector<WhyNot> reasons;
  // Leaves out empty reasons and repeats. Only the reason text is compared, so of two entries with
  // the same reason the first one's advice is kept.
  const auto add = [&reasons](const std::optional<WhyNot>& reason) {
    if (!reason) return;
    for (const WhyNot& known : reasons) {
      if (known.reason == reason->reason) return;  // the interface search meets the walk's autoloader again
    }
    reasons.push_back(*reason);
  };
  // With an autoloader open the drive is what is missing, and the reasons of the other autoloaders
  // would only mislead.
  const Candidate::Role missing = walk.channelOpen() ? Candidate::Role::kDrive : Candidate::Role::kAutoloader;
  for (const Candidate& candidate : d.candidates) {
    if (candidate.role == missing) add(candidate.whyNot);
  }
  if (!walk.channelOpen()) {
    add(d.interfaceSearch.whyNot);
    const bool autoloaderListed =
        std::any_of(d.candidates.begin(), d.candidates.end(),
                    [](const Candidate& c) { return c.role == Candidate::Role::kAutoloader; });
    // Both searches must have come up empty: an autoloader that was seen but did not open is
    // connected, and calls for other advice.
    if (!autoloaderListed && d.interfaceSearch.path.empty()) {
      add(WhyNot{"no autoloader is connected",
                 "connect the autoloader to this computer by USB and switch it on"});
    }
    // The list must not be returned empty, because VerdictLine takes its first entry; the drive
    // branch below ends with the same kind of fallback.
    if (reasons.empty()) add(WhyNot{"no autoloader opens", "unplug the autoloader and plug it back in"});
    return reasons;
  }
  // At this point an autoloader is open and no drive was claimed, so a search that did not run can
  // only mean that the letters or the mounted devices could not be read.
  if (!d.mountedDriveSearch.runs) {
    add(WhyNot{"Windows does not tell the drive letters or the mounted devices", "restart Windows"});
  }
  const bool cdDriveListed = std::any_of(d.nodes.begin(), d.nodes.end(),
                                         [](const Node& node) { return node.key[usb::kKeyKind] == 'C'; });
  if (!cdDriveListed) {
    add(WhyNot{"no CD/DVD drive is connected",
               "connect the autoloader's CD/DVD drive to the same USB hub as the autoloader"});
  }
  if (reasons.empty()) add(WhyNot{"no drive of the autoloader is found", kPlugDriveToLoaderHub});
  return reasons;
}

Verdict Judge(const Diagnosis& d, const Walk& walk) {
  Verdict verdict;
  verdict.autoloader = walk.loaderModel;
  // A drive claimed in the walk was matched by its hub and counts as confirmed. Letters from the
  // mounted-drive search do not, and there may be several or none.
  if (walk.letterKnown()) {
    verdict.drives = std::string(1, walk.drive);
    verdict.driveConfirmed = true;
  } else if (d.mountedDriveSearch.runs) {
    verdict.drives = d.mountedDriveSearch.tried;
  }
  // Asked last, once the autoloader and the drives are filled in; a verdict with a pair carries no
  // reasons.
  if (!verdict.PairChosen()) verdict.whyNot = WhyNoPair(d, walk);
  return verdict;
}

}  // namespace

std::string WindowsErrorText(long error) {
  // The number comes first, followed by its name where one is listed here: 5 gives "5
  // (ERROR_ACCESS_DENIED)", and an error without a name gives the bare number.
  const char* name = nullptr;
  switch (error) {
    case platform::kErrorFileNotFound:
      name = "ERROR_FILE_NOT_FOUND";
      break;
    case platform::kErrorPathNotFound:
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
  // A pass of its own beside the scan below, so devices the scan leaves out still show up in the
  // report.
  diagnosis.hubs = ReadHubs();
  usb::TopologyList list;
  usb::ScanInto(list);
  for (const usb::HubEntry& hub : list) {
    for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
      const usb::DrvList& node = hub.nodes[n];
      diagnosis.nodes.push_back({hub.nodes[0].key, node.key, KindText(node.key[usb::kKeyKind]),
                                 node.key[usb::kKeyDrive], node.detail});
    }
  }
  // Letters that cannot be read become an empty string, which the text report shows as "none".
  diagnosis.driveLetters = discovery::MountedDriveSearchLetters().value_or("");
  Walk walk;
  walk.otherCopyRunning = diagnosis.otherCopyRunning;
  // These four calls must stay in this order: the walk and the path search write to `walk`, the
  // drive search reads what they left, and Judge needs the results of all three.
  diagnosis.candidates = WalkCandidates(list, walk);
  diagnosis.interfaceSearch = SearchInterfaces(walk);
  diagnosis.mountedDriveSearch = SearchMountedDrives(walk);
  diagnosis.verdict = Judge(diagnosis, walk);
  return diagnosis;
}

}  // namespace zentrel::diag
