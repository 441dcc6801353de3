// The topology list: its queries, merge, prune and release.
#include <algorithm>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"
#include "usb/TopologyState.h"

namespace zentrel::usb {

using platform::machine;

namespace detail {

// Never destroyed: a worker may still scan while the process exits.
TopologyState& topologyState() {
  static auto* state = new TopologyState;
  return *state;
}

void MergePort(TopologyList& list, const std::string& hubId, const std::string& hubPrefix, std::string key,
               std::string detail) {
  auto hub = std::find_if(list.begin(), list.end(), [&](const HubEntry& entry) {
    return !entry.nodes.empty() && entry.nodes[0].key == hubId && entry.nodes[0].detail == hubPrefix;
  });
  if (hub == list.end()) {
    list.push_back(HubEntry{{DrvList{hubId, hubPrefix, nullptr}}});
    hub = std::prev(list.end());
  }
  auto& nodes = hub->nodes;
  const auto same = std::find_if(nodes.begin() + 1, nodes.end(), [&](const DrvList& node) {
    return NodeIdentity(node.key) == NodeIdentity(key);
  });
  if (same != nodes.end()) {
    key[kKeyClaimed] = same->key[kKeyClaimed];
    same->key = std::move(key);
    same->detail = std::move(detail);
    return;
  }
  const bool autoloader = key[kKeyKind] == 'A' || key[kKeyKind] == 'M';
  nodes.insert(autoloader ? nodes.begin() + 1 : nodes.end(),
               DrvList{std::move(key), std::move(detail), nullptr});
}

}  // namespace detail

namespace {

using detail::topologyState;

// Indexes are signed 8-bit: a count above 127 would make a walk wrap.
constexpr std::size_t kMaxCount = 127;

std::uint8_t Saturated(std::size_t count) {
  return static_cast<std::uint8_t>(std::min(count, kMaxCount));
}

HubEntry* SelectedHub() {
  auto& state = topologyState();
  if (!state.list || state.selectedHub < 0) return nullptr;
  const auto index = static_cast<std::size_t>(state.selectedHub);
  return index < state.list->size() ? &(*state.list)[index] : nullptr;
}

// Whether `identity` stands in `path` as a whole "#"-delimited part, as the
// middle of \\?\usb#<identity>#{...}; a bare substring would let the device
// on port 1 pass for the one on port 12, or serial "ab" for serial "abc".
bool PathNamesIdentity(std::string_view path, std::string_view identity) {
  if (identity.empty()) return false;
  for (std::size_t at = path.find(identity); at != std::string_view::npos; at = path.find(identity, at + 1)) {
    const std::size_t end = at + identity.size();
    if (at > 0 && path[at - 1] == '#' && end < path.size() && path[end] == '#') return true;
  }
  return false;
}

// Sets position 0 of the first port node, hubs and nodes in list order, whose
// identity the present device interface `path` names.
void MarkFirstNamedNode(TopologyList& list, std::string_view path) {
  for (HubEntry& hub : list) {
    for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
      if (PathNamesIdentity(path, NodeIdentity(hub.nodes[n].key))) {
        hub.nodes[n].key[kKeyPresentMark] = '1';
        return;
      }
    }
  }
}

// Mark phase. False when the interface set or a path cannot be had: the
// prune then stops without its sweep.
bool MarkPresentNodes(TopologyList& list) {
  platform::UniqueHandle set(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbDevice));
  if (!set.valid()) return false;
  std::string path;
  for (std::uint32_t index = 0;; ++index) {
    switch (machine().DeviceInterfacePath(set.get(), index, path)) {
      case platform::EnumResult::kNoMore:
        return true;
      case platform::EnumResult::kFailed:
        return false;
      case platform::EnumResult::kOk:
        MarkFirstNamedNode(list, path);
        break;
    }
  }
}

// Sweep phase: keeps the marked port nodes (clearing their mark), removes the
// others (a claimed one stores NUL in its marker first) and every hub left
// with its hub node alone.
void SweepAbsentNodes(TopologyList& list) {
  for (HubEntry& hub : list) {
    auto& nodes = hub.nodes;
    if (nodes.empty()) continue;
    std::size_t kept = 1;
    for (std::size_t n = 1; n < nodes.size(); ++n) {
      DrvList& node = nodes[n];
      if (node.key[kKeyPresentMark] == '1') {
        node.key[kKeyPresentMark] = '0';
        if (kept != n) nodes[kept] = std::move(node);
        ++kept;
      } else if (node.key[kKeyClaimed] == '1' && node.marker != nullptr) {
        node.marker->store('\0');
      }
    }
    nodes.resize(kept);
  }
  std::erase_if(list, [](const HubEntry& hub) { return hub.nodes.size() == 1; });
}

}  // namespace

std::uint8_t HubCount() {
  const auto& state = topologyState();
  return state.list ? Saturated(state.list->size()) : 0;
}

bool SelectHub(std::int8_t index) {
  auto& state = topologyState();
  if (!state.list || index < 0 || static_cast<std::size_t>(index) >= state.list->size()) return false;
  state.selectedHub = index;
  return true;
}

std::uint8_t PortCount() {
  const HubEntry* hub = SelectedHub();
  return hub && !hub->nodes.empty() ? Saturated(hub->nodes.size() - 1) : 0;
}

DrvList* PortNodeAt(std::int8_t portIndex) {
  HubEntry* hub = SelectedHub();
  if (hub == nullptr || portIndex < 0) return nullptr;
  const auto node = static_cast<std::size_t>(portIndex) + 1;
  return node < hub->nodes.size() ? &hub->nodes[node] : nullptr;
}

bool GetPortInfo(std::int8_t portIndex, PortInfo& info) {
  const DrvList* node = PortNodeAt(portIndex);
  if (node == nullptr) return false;
  info = PortInfoOf(*SelectedHub(), *node);
  return true;
}

PortInfo PortInfoOf(const HubEntry& hub, const DrvList& node) {
  PortInfo info{};
  const DrvList& hubNode = hub.nodes[0];
  info.hubKey = hubNode.key.c_str();
  info.hubPrefix = hubNode.detail.c_str();
  info.description = node.detail.c_str();
  CopyVidPid(node.key, info.vidPid);
  info.kind = node.key[kKeyKind];
  info.drive = node.key[kKeyDrive];
  info.port = node.key[kKeyPort];
  info.hasService = node.key[kKeyService] == 'Y';
  info.claimed = node.key[kKeyClaimed] == '1';
  return info;
}

void PruneTopology() {
  auto& state = topologyState();
  if (!state.list || state.list->empty()) return;
  if (MarkPresentNodes(*state.list)) SweepAbsentNodes(*state.list);
}

void FreeTopology() {
  auto& state = topologyState();
  if (state.deviceNotification != platform::kInvalidHandle) {
    machine().UnregisterDeviceNotification(state.deviceNotification);
    state.deviceNotification = platform::kInvalidHandle;
  }
  state.list.reset();
}

void ResetTopologyForTests() {
  FreeTopology();
  topologyState().selectedHub = 0;
}

const TopologyList* Topology() {
  return topologyState().list.get();
}

}  // namespace zentrel::usb
