// The USB topology: the list of the machine's USB hubs and the devices on
// their ports, its scan, the classification of storage and printer devices,
// the prune after a removal and the release at quit.
//
// The list is process-wide and has no lock of its own. Every function below
// must be called under the discovery lock that serialises scan plus device
// selection and prune plus removal handling, whichever thread runs them; the
// texts that GetPortInfo hands out are valid only while that lock is held and
// no ScanTopology, PruneTopology or FreeTopology has run since.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "platform/Sync.h"

#include "platform/Types.h"

namespace zentrel::usb {

class ClassLookups;

// One node of a hub. Node 0 describes the hub itself (key: the hub's instance
// id; detail: its "ParentIdPrefix"); nodes 1 onward are the non-hub devices on
// its ports (key: the node key, see usb/NodeKey.h; detail: the display name).
struct DrvList {
  std::string key;
  std::string detail;
  // The marker character of ControllerState that device selection tied to
  // this node when it claimed it; not owned. Null until claimed.
  platform::Atomic<char>* marker = nullptr;
};

// A hub entry: its hub node followed by its port nodes. An entry exists only
// while it holds its hub node and at least one port node.
struct HubEntry {
  std::vector<DrvList> nodes;
};

// The hubs in the order in which the scan first found them.
using TopologyList = std::vector<HubEntry>;

// What GetPortInfo tells about one port node.
struct PortInfo {
  const char* hubKey;       // the hub node's key: the hub's instance id
  const char* hubPrefix;    // the hub node's detail: the hub's parent-id prefix
  const char* description;  // the port node's detail: its display name
  char vidPid[20];          // "VID_7158&PID_0611": 17 characters from the key's "vid", upper case, NUL
  char kind;                // key position 2
  char drive;               // key position 3
  char port;                // key position 5
  bool hasService;          // key position 4 is 'Y'
  bool claimed;             // key position 1 is '1'
};

// --- Queries, as device selection walks the list --------------------------
// Counts saturate at 127 so that a walk with signed 8-bit indexes never wraps.
std::uint8_t HubCount();
bool SelectHub(std::int8_t index);
std::uint8_t PortCount();
// Port node `portIndex` (counted from 0 among the selected hub's port nodes;
// not the USB port number), or null. Valid until the next scan, prune or free.
DrvList* PortNodeAt(std::int8_t portIndex);
bool GetPortInfo(std::int8_t portIndex, PortInfo& info);

// --- Building, pruning, releasing ------------------------------------------
// Walks every USB hub and merges what is connected into the list. Registers
// `mainWindow` for USB device-interface broadcasts on the first run.
void ScanTopology(platform::WindowHandle mainWindow);
// Removes the nodes whose devices are no longer present. A claimed node that
// goes stores NUL in its marker character.
void PruneTopology();
// Ends the device-notification registration and releases the whole list.
void FreeTopology();
// FreeTopology, and selects hub 0 again. For tests only.
void ResetTopologyForTests();
// The list itself, or null when absent. For tests and diagnostics.
const TopologyList* Topology();

// --- Device class lookups, as the scan runs them ---------------------------
// The detail of a device whose description cannot be found.
inline constexpr const char* kNoDeviceDesc = "NoDeviceDesc";

// Each takes the node key being built and the detail text, and changes them
// in place; `lookups` holds the registry lists they search, read once per
// scan (usb/ClassLookups.h). ClassifyStorage: for a "USBSTOR" device whose
// detail holds the expected instance id of its storage child; may set kind
// 'C' or 'D' and the drive letter, and sets the friendly name or
// "NoDeviceDesc".
void ClassifyStorage(std::string& key, std::string& detail, ClassLookups& lookups);
// For a "USBPRINT" device: kind 'P' always; the printer queue's name, or
// service flag 'N' and the printer instance's description or "NoDeviceDesc".
void LookUpPrinter(std::string& key, std::string& detail, ClassLookups& lookups);
// The device's "DeviceDesc" after its last ";", or "NoDeviceDesc".
void ReadDeviceDescription(platform::RegKey deviceKey, std::string& detail);

}  // namespace zentrel::usb
