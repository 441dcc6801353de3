/*
 * Turns a finished Diagnosis into a text report or a JSON one, without asking the machine anything
 * itself. Both forms lead with the sentence VerdictLine builds and then go through the same parts
 * in the same order: hubs, listed nodes, drive letters, candidates and the two fallback searches.
 * Strings that come from the registry or a device go through Shown in the text and through Json in
 * the JSON, so neither form passes on their raw bytes. A part added to one writer has to be added
 * to the other by hand.
 */
#include "tools/diag/DiagReport.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace zentrel::diag {
namespace {

// Both forms print this promise, so it must be kept in step with what the diagnosis really opens.
constexpr const char* kReadOnly =
    "read-only: no frame sent, no pipe opened for writing, no tray moved; each autoloader's read pipe is "
    "opened and closed at once";

// Zero-padded to four lower-case digits: 0x5AC gives "05ac". A 16-bit value never needs more, so
// the buffer is large enough.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// Registry and device texts as they may be shown: control characters and
// bytes above 127 as \xNN.
std::string Shown(std::string_view text) {
  // A backslash in the text passes unchanged, so the result is meant for reading and cannot be
  // turned back into the bytes with certainty.
  std::string shown;
  for (const char c : text) {
    // Where char is signed, byte 0xE9 would be negative without this cast and print as FFFFFFE9
    // instead of E9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

// The index is tested first because a device without a serial number still carries an empty string
// in `serial`, and would otherwise read as serial "". An index other than 0 with no string means
// that the device names a serial number but reading it failed.
std::string SerialText(const PortDevice& device) {
  if (device.serialIndex == 0) return "no serial number";
  if (!device.serial) return "a serial number that cannot be read (the program passes the port over)";
  return "serial \"" + Shown(*device.serial) + "\"";
}

// '0' is the mark for "no letter" in the node keys, and WriteJson tests for the same mark.
std::string DriveText(char drive) {
  return drive == '0' ? "no drive letter" : std::string("drive ") + drive + ":";
}

const char* RoleText(Candidate::Role role) {
  return role == Candidate::Role::kAutoloader ? "autoloader" : "drive";
}

// JSON strings: ANSI text decoded, quotes and backslashes escaped, and every
// UTF-16 unit outside printable ASCII as \uXXXX, so that the report is ASCII
// whatever the console does with it.
std::string Json(std::string_view text, const AnsiDecoder& decode) {
  // Decoding comes before escaping: in a double-byte code page the second byte of a character can
  // equal a backslash, and escaping the bytes would tear that character apart.
  std::string json = "\"";
  for (const char16_t unit : decode(text)) {
    if (unit == u'"' || unit == u'\\') {
      json.push_back('\\');
      json.push_back(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit < 0x7F) {
      json.push_back(static_cast<char>(unit));
    } else {
      // A character beyond U+FFFF arrives as two units and leaves as two escapes, which is the
      // surrogate pair JSON expects. Six characters and the end mark fit the buffer.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      json += escaped;
    }
  }
  return json + "\"";
}

// " E: F:" for "EF".
std::string Letters(std::string_view letters) {
  // Each letter brings its own leading space, so callers put this straight after a word or a
  // colon; no letters give an empty string.
  std::string text;
  for (const char letter : letters) text += std::string(" ") + letter + ':';
  return text;
}

// Reasons can quote a device's own description, hence Shown on both texts.
void WriteWhyNot(const WhyNot& whyNot, std::ostream& out) {
  out << "  - " << Shown(whyNot.reason) << "\n    what to do: " << Shown(whyNot.toDo) << '\n';
}

const char* Bool(bool value) {
  return value ? "true" : "false";
}

template <typename Items, typename WriteItem>
void JsonArray(std::ostream& out, const Items& items, WriteItem writeItem) {
  // Brackets, commas and line breaks are written here, so `writeItem` writes the bare value and
  // nothing around it.
  out << '[';
  bool first = true;
  for (const auto& item : items) {
    out << (first ? "\n    " : ",\n    ");
    writeItem(item);
    first = false;
  }
  // `first` is still true when there was no item, and the array then closes on the same line as
  // "[]".
  out << (first ? "]" : "\n  ]");
}

// Needs a verdict with a pair. A confirmed drive is a single letter, so adding ":" completes it.
// Unconfirmed letters stand in the order they are tried: "F" takes the single-drive wording, while
// "FE" becomes "the first of the drives F: E:".
std::string PairLine(const Verdict& verdict) {
  const std::string line = "Verdict: Zentrel would use the autoloader " + verdict.autoloader + " and ";
  if (verdict.driveConfirmed) return line + "the drive " + verdict.drives + ":";
  if (verdict.drives.size() == 1) {
    return line + "the drive " + verdict.drives +
           ": once the autoloader sees its tray open (found by its letter alone; this tool moves no tray)";
  }
  return line + "the first of the drives" + Letters(verdict.drives) +
         " whose tray the autoloader sees open (found by their letters alone; this tool moves no tray)";
}

}  // namespace

// The line is returned unescaped, as WriteText and WriteJson each escape it in their own way;
// escaping here would do it twice. Without a pair `whyNot` must hold at least one reason, since
// front() of an empty list is undefined; WhyNoPair sees to that.
std::string VerdictLine(const Diagnosis& diagnosis) {
  const Verdict& verdict = diagnosis.verdict;
  if (!verdict.PairChosen()) {
    const WhyNot& first = verdict.whyNot.front();
    return "Verdict: Zentrel would use no autoloader and drive: " + first.reason + "; " + first.toDo;
  }
  // A second start would only bring the running copy's window forward.
  if (diagnosis.otherCopyRunning) {
    return PairLine(verdict) +
           "; a copy of Zentrel runs now and uses them: use that copy (its icon is in the notification area)";
  }
  return PairLine(verdict);
}

void WriteText(const Diagnosis& d, std::ostream& out) {
  out << Shown(VerdictLine(d)) << "\n\n";
  if (!d.verdict.whyNot.empty()) {
    out << "Why Zentrel would use no autoloader and drive, and what to do:\n";
    for (const WhyNot& whyNot : d.verdict.whyNot) WriteWhyNot(whyNot, out);
    out << '\n';
  }
  out << "Zentrel diagnostic (" << kReadOnly << "); the details:\n\n";
  out << "Another copy of Zentrel: " << (d.otherCopyRunning ? "running" : "not running") << "\n\n";

  out << "USB hubs and the devices on their ports:\n";
  if (d.hubs.empty()) out << "  no USB hub found\n";
  for (const Hub& hub : d.hubs) {
    out << "  hub " << Shown(hub.interfacePath) << '\n';
    // A missing prefix does not end the hub's entry: its ports are still listed below, and only a
    // failed open cuts it short.
    if (!hub.prefix) {
      out << "    no \"ParentIdPrefix\" for instance \"" << Shown(hub.instanceId)
          << "\": the program passes this hub over\n";
    } else {
      out << "    instance " << Shown(hub.instanceId) << ", prefix " << Shown(*hub.prefix) << '\n';
    }
    // The ports of a hub that did not open were not asked for, so a count printed here would mean
    // nothing.
    if (hub.openError) {
      out << "    cannot be opened: Windows error " << WindowsErrorText(*hub.openError) << '\n';
      continue;
    }
    out << "    " << hub.ports << " ports";
    if (hub.devices.empty()) out << ", no device";
    out << '\n';
    for (const PortDevice& device : hub.devices) {
      out << "    port " << device.port << ": vid_" << Hex4(device.vendorId) << " pid_"
          << Hex4(device.productId) << ", " << SerialText(device) << '\n';
    }
  }

  out << "\nWhat Zentrel lists of them (hub, node key, class, drive, name):\n";
  if (d.nodes.empty()) out << "  empty\n";
  for (const Node& node : d.nodes) {
    // The class text goes out as it is because KindText picks it from fixed ASCII strings; the
    // other texts come from the machine.
    out << "  " << Shown(node.hubId) << "  " << Shown(node.key) << "  " << node.kindText << "  "
        << DriveText(node.drive) << "  \"" << Shown(node.description) << "\"\n";
  }

  out << "\nDrive letters:" << (d.driveLetters.empty() ? " none" : Letters(d.driveLetters)) << "\n";

  out << "\nThe autoloaders and drives Zentrel looks at, in its order:\n";
  if (d.candidates.empty()) {
    out << "  none: no device of the autoloader's family and no storage device is listed\n";
  }
  for (const Candidate& candidate : d.candidates) {
    out << "  " << RoleText(candidate.role) << "  " << Shown(candidate.key) << "  \""
        << Shown(candidate.description) << "\"\n    " << candidate.why << '\n';
    // The reason is not repeated, as `why` on the line above has already told why the device was
    // passed over.
    if (candidate.whyNot) out << "    what to do: " << Shown(candidate.whyNot->toDo) << '\n';
  }

  const InterfaceSearch& interfaces = d.interfaceSearch;
  out << "\nSearch of the USB device paths for an autoloader: " << interfaces.why << '\n';
  if (interfaces.runs) {
    // No path means that no model was found, so the outcome alone is printed.
    if (!interfaces.path.empty()) {
      out << "  " << Shown(interfaces.path) << "  (" << interfaces.model << ")\n";
    }
    out << "  " << interfaces.outcome << '\n';
    if (interfaces.whyNot) out << "  what to do: " << Shown(interfaces.whyNot->toDo) << '\n';
  }

  const MountedDriveSearch& mounted = d.mountedDriveSearch;
  out << "\nSearch of the drive letters for the drive: " << mounted.why << '\n';
  if (mounted.runs) {
    if (mounted.tried.empty()) out << "  no drive is a USB CD-ROM by its mounted-devices value\n";
    for (const char letter : mounted.tried) out << "  " << letter << ": unconfirmed\n";
  }
}

// The punctuation is written by hand: each part begins with the comma that separates it from the
// one before, and a new field has to do the same to keep the JSON valid.
void WriteJson(const Diagnosis& d, const AnsiDecoder& decode, std::ostream& out) {
  const auto json = [&decode](std::string_view text) { return Json(text, decode); };
  // Gives a whole JSON value, an object or null, so that callers can place it after any key.
  const auto whyNot = [&json](const std::optional<WhyNot>& reason) {
    return reason ? "{\"reason\": " + json(reason->reason) + ", \"toDo\": " + json(reason->toDo) + "}"
                  : std::string("null");
  };
  const Verdict& verdict = d.verdict;
  out << "{\n  \"verdict\": {\"line\": " << json(VerdictLine(d))
      << ", \"pairChosen\": " << Bool(verdict.PairChosen())
      << ", \"autoloader\": " << json(verdict.autoloader) << ", \"drives\": " << json(verdict.drives)
      << ", \"driveConfirmed\": " << Bool(verdict.driveConfirmed) << ", \"whyNot\": ";
  JsonArray(out, verdict.whyNot, [&](const WhyNot& reason) { out << whyNot(reason); });
  out << "},\n  \"readOnly\": " << json(kReadOnly)
      << ",\n  \"otherCopyRunning\": " << Bool(d.otherCopyRunning) << ",\n  \"hubs\": ";
  JsonArray(out, d.hubs, [&](const Hub& hub) {
    out << "{\"interfacePath\": " << json(hub.interfacePath) << ", \"instanceId\": " << json(hub.instanceId)
        << ", \"parentIdPrefix\": " << (hub.prefix ? json(*hub.prefix) : "null")
        << ", \"openError\": " << (hub.openError ? std::to_string(*hub.openError) : "null")
        << ", \"ports\": " << hub.ports << ", \"devices\": [";
    // The inner array stays on the hub's line, so it keeps its own comma flag instead of using
    // JsonArray, which breaks lines.
    bool first = true;
    for (const PortDevice& device : hub.devices) {
      // "serial" has three forms: null when the device has no serial number, a string when it was
      // read, and false when it has one that could not be read. A reader of the JSON must not take
      // false for null.
      out << (first ? "" : ", ") << "{\"port\": " << device.port << ", \"vendorId\": \""
          << Hex4(device.vendorId) << "\", \"productId\": \"" << Hex4(device.productId) << "\", \"serial\": "
          << (device.serialIndex == 0 ? "null"
              : device.serial         ? json(*device.serial)
                                      : "false")
          << '}';
      first = false;
    }
    out << "]}";
  });
  out << ",\n  \"nodes\": ";
  JsonArray(out, d.nodes, [&](const Node& node) {
    // A node without a letter gets null here, not the "0" of its key.
    out << "{\"hub\": " << json(node.hubId) << ", \"key\": " << json(node.key)
        << ", \"class\": " << json(node.kindText)
        << ", \"drive\": " << (node.drive == '0' ? std::string("null") : json(std::string(1, node.drive)))
        << ", \"name\": " << json(node.description) << '}';
  });
  out << ",\n  \"driveLetters\": " << json(d.driveLetters) << ",\n  \"candidates\": ";
  JsonArray(out, d.candidates, [&](const Candidate& candidate) {
    out << "{\"role\": " << json(RoleText(candidate.role)) << ", \"key\": " << json(candidate.key)
        << ", \"name\": " << json(candidate.description) << ", \"chosen\": " << Bool(candidate.chosen)
        << ", \"why\": " << json(candidate.why) << ", \"whyNot\": " << whyNot(candidate.whyNot) << '}';
  });
  const InterfaceSearch& interfaces = d.interfaceSearch;
  out << ",\n  \"interfaceSearch\": {\"runs\": " << Bool(interfaces.runs)
      << ", \"why\": " << json(interfaces.why) << ", \"path\": " << json(interfaces.path)
      << ", \"model\": " << json(interfaces.model) << ", \"outcome\": " << json(interfaces.outcome)
      << ", \"whyNot\": " << whyNot(interfaces.whyNot) << '}';
  const MountedDriveSearch& mounted = d.mountedDriveSearch;
  // "unconfirmed" is one string of letters in the order they are tried, such as "FE"; it is empty
  // when the search did not run or found nothing.
  out << ",\n  \"mountedDriveSearch\": {\"runs\": " << Bool(mounted.runs)
      << ", \"why\": " << json(mounted.why) << ", \"unconfirmed\": " << json(mounted.tried) << "}\n}\n";
}

}  // namespace zentrel::diag
