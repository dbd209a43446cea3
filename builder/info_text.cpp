// kestrin info: the report as text for people.
#include "builder/info_report.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "builder/codepage.h"
#include "builder/commands.h"
#include "builder/json.h"
#include "builder/names.h"
#include "platform/host/host.h"

namespace kestrin::builder::info_detail {

namespace {

// Prints a filled Report for people, from the file as a whole down to single items. WriteText goes
// through the sections in a fixed order, then hands parts to WritePartText, which hands items to
// WriteItemText; indentation shows the depth. It returns early when the file was not opened or has
// no marker, and skips top-level sections that were not filled. The fault in report.error is not
// printed here, because RunInfo sends it to the error stream afterwards.
std::string RecordStatusText(const RecordInfo& r) {
  switch (r.status) {
    case RecordInfo::Status::Read:
      return "ok";
    case RecordInfo::Status::Empty:
      return "empty, passed over";
    case RecordInfo::Status::Direct:
      return "ok (4 bytes read as stored)";
    case RecordInfo::Status::End:
      return "ends the stream";
    case RecordInfo::Status::CutOff:
      return "CUT OFF";
    case RecordInfo::Status::Failed:
      // The text from Hex is a temporary; it lives until the end of the full expression, long
      // enough for Format to copy it.
      return Format("FAILED: result %d, decompressDetail %s", r.result, Hex(r.decompressDetail, 4).c_str());
  }
  // Reached only for a value outside the enum. The switch has no default, which lets a compiler
  // warn when a new status is not handled.
  return "";
}

// Needs at least nine strings in the item, since strings[0] to strings[8] are read unchecked.
// Fields of lesser interest, such as a zero icon index, are left out to keep the listing short.
void WriteItemText(std::ostream& out, const ItemInfo& it) {
  out << "    [" << it.index << "] " << Quote(it.strings[0]) << "\n";
  out << "        recordSize " << it.recordSize;
  if (it.iconIndex) out << ", icon index " << it.iconIndex;
  out << "\n";
  uint32_t rest;
  std::vector<std::string> status = FlagNames(it.status, kStatusBitNames, &rest);
  out << "        status bits " << FlagsText(it.status, 4, status, rest) << "\n";
  uint32_t other;
  // Only single-bit flags are named here. The OS set and the launch phase are appended to names
  // below, so that FlagsText prints everything on one line behind the full value.
  std::vector<std::string> names = FlagNames(it.flags & ~(item::kOsMask | item::kLaunchPhase), kItemFlagNames, &other);
  uint32_t osRest;
  std::vector<std::string> os = FlagNames(it.flags & item::kOsMask, kOsNames, &osRest);
  // Added even when no OS bit is named, so the absence is stated outright and the list given to
  // FlagsText is never empty.
  names.push_back(os.empty() ? "os none" : "os " + Join(os, ","));
  // The phase is printed only when it is not zero: masked bits of 0x01000000 give "launchPhase 1".
  if (uint32_t phase = (it.flags & item::kLaunchPhase) >> 24) names.push_back(Format("launchPhase %u", phase));
  out << "        itemFlags " << FlagsText(it.flags, 8, names, other) << "\n";
  std::vector<std::string> names2 =
      FlagNames(it.flags2 & ~(item::kStartMenuShowCmd | item::kDesktopShowCmd), kItemFlag2Names, &other);
  // A zero command is left out. A non-zero one goes to the front, ahead of the named bits.
  if (uint32_t v = it.flags2 & item::kStartMenuShowCmd)
    names2.insert(names2.begin(), "startMenuShowCmd " + std::string(ShowCmdName(v)));
  // The insert position depends on whether the start menu entry was just put in front. With both
  // set, the desktop entry goes to position 1, giving start menu, desktop, then the named bits;
  // with the desktop alone it goes to position 0. The two conditions must stay in step.
  if (uint32_t v = (it.flags2 & item::kDesktopShowCmd) >> 2)
    names2.insert(names2.begin() + (it.flags2 & item::kStartMenuShowCmd ? 1 : 0),
                  "desktopShowCmd " + std::string(ShowCmdName(v)));
  out << "        itemFlags2 " << FlagsText(it.flags2, 8, names2, other) << "\n";
  out << "        target folder " << TargetFolderName(it) << " (" << it.targetFolder << ")\n";
  out << "        payload offset " << it.payloadOffset << ", stored " << it.payloadLength << " bytes; file size "
      << it.fileSize << ", checksum " << Hex(it.checksum) << "\n";
  // The high and low 16 bits of each half give two of the four numbers, so 0x00020005 and
  // 0x00010007 print as 2.5.1.7.
  if (it.version) {
    const auto& v = *it.version;
    out << "        version " << Format("%u.%u.%u.%u", v[0] >> 16, v[0] & 0xFFFF, v[1] >> 16, v[1] & 0xFFFF)
        << ", language " << Hex(v[2], 4) << "\n";
  }
  if (it.times) {
    const auto& t = *it.times;
    out << "        created " << FileTimeToIso(t[0]) << ", accessed " << FileTimeToIso(t[1]) << ", written "
        << FileTimeToIso(t[2]) << "\n";
  }
  // strings[0] already stands in the item's heading. Column 0 of the role table holds the label
  // for text; the JSON form takes its key from column 1 of the same row.
  for (int s = 1; s <= 8; ++s)
    if (!it.strings[s].empty()) out << "        " << kItemStringRoles[s][0] << " " << Quote(it.strings[s]) << "\n";
}

// The caller decides isStart by comparing indexes, so this function needs no access to the report.
void WritePartText(std::ostream& out, const PartInfo& p, bool isStart) {
  out << "\nPart " << p.index << (isStart ? " (start part)" : "") << "\n";
  uint32_t rest;
  std::vector<std::string> flags = FlagNames(p.flags, kPartFlagNames, &rest);
  out << "  partFlags " << FlagsText(p.flags, 4, flags, rest) << "\n";
  std::vector<std::string> options = FlagNames(p.wizardOptions, kWizardOptionNames, &rest);
  out << "  wizardOptions " << FlagsText(p.wizardOptions, 8, options, rest) << "\n";
  out << "  displayName " << Quote(p.displayName) << "\n";
  out << "  partName " << Quote(p.partName) << "\n";
  // The registry and INI blocks are independent, and a part that has both prints both lines.
  // Absent strings inside a printed line come out as "(none)" through Quote.
  if (p.regKey)
    out << "  remembered folder (registry): " << FolderRootName(p.regRoot) << " (" << p.regRoot << "), key "
        << Quote(p.regKey) << ", value " << Quote(p.regValue) << "\n";
  if (p.iniFile || p.iniSection || p.iniKey)
    out << "  remembered folder (INI): file " << Quote(p.iniFile) << ", section " << Quote(p.iniSection) << ", key "
        << Quote(p.iniKey) << "\n";
  // Has to be the exact opposite of the two conditions above, or a part would print both a
  // location and "none", or neither.
  if (!p.regKey && !p.iniFile && !p.iniSection && !p.iniKey) out << "  remembered folder: none\n";
  out << "  defaultFolder " << Quote(p.defaultFolder) << "\n";
  out << "  folder " << Quote(p.folder) << "\n";
  std::vector<std::string> pages;
  for (uint32_t k : p.pages) pages.push_back(PageKindName(k));
  out << "  pages: " << (pages.empty() ? "(none)" : Join(pages)) << "\n";
  for (const auto& [g, texts] : p.groups) {
    out << "  string group " << g << " (" << texts.size() << (texts.size() == 1 ? " text)" : " texts)") << "\n";
    // Texts are labelled group.index with the index counted from 0, so the second text of group 3
    // is "3.1".
    for (size_t k = 0; k < texts.size(); ++k) out << "    " << g << "." << k << "  " << Quote(texts[k]) << "\n";
  }
  if (p.registry) {
    out << "  registry list: " << p.registry->size << " bytes\n";
    for (const RegistryEntry& e : p.registry->entries) {
      out << "    " << Hex(e.header.tag, 4);
      // The decoded test guards the three index reads: a decoded options record must hold at least
      // three values. An undecoded one falls through to the last branch, which needs only the
      // header.
      if (e.header.tag == ulog::kRegistryOptions && e.decoded) {
        out << " options " << e.options[0] << " " << e.options[1] << " " << e.options[2] << "\n";
      } else if (e.header.tag == ulog::kRegistryKeys && e.decoded) {
        out << " keys (" << e.keys.size() << ")\n";
        for (const auto& [root, key] : e.keys) out << "      " << RegistryRootName(root) << "\\" << key << "\n";
      } else {
        // Serves other tags as well as options or keys records that were not decoded, so each
        // entry leaves at least one line.
        out << " record, flags " << Hex(e.header.recordFlags, 4) << ", " << e.header.payloadLength << " bytes\n";
      }
    }
    // Comes after the entries because those read before the problem are still listed.
    if (!p.registry->problem.empty()) out << "    malformed: " << p.registry->problem << "\n";
  } else {
    out << "  registry list: none\n";
  }
  // A missing list and an empty one differ: the first ends the part here, the second prints "items
  // (0)".
  if (!p.hasItemList) {
    out << "  items: no item list\n";
    return;
  }
  out << "  items (" << p.items.size() << ")\n";
  for (const ItemInfo& it : p.items) WriteItemText(out, it);
}

}  // namespace

void WriteText(std::ostream& out, const Report& r) {
  out << "File: " << r.file << "\n";
  if (!r.opened) return;
  out << "Size: " << r.size << " bytes\n";
  // Tests whether an offset is present, not its value, so a marker at offset 0 carries on. Without
  // a marker, the output ends after the size.
  if (!r.markerOffset) return;
  // The addition binds tighter than <<, so the sum is printed: the first offset behind the marker.
  out << "Archive marker: offset " << *r.markerOffset << " (records from " << *r.markerOffset + kMarkerSize << ")\n";
  out << "\nRecords\n";
  // The widths here must equal those in the row format below, or the headings drift away from
  // their columns.
  out << Format("  %10s  %-6s  %-18s  %-6s  %10s  %10s  %-7s  %s\n", "offset", "tag", "name", "flags", "stored",
                "unpacked", "method", "status");
  for (const RecordInfo& rec : r.records) {
    std::string unpacked = rec.unpackedSize ? std::to_string(*rec.unpackedSize) : "-";
    // Direct and Empty records show "-" even if their compressed flag is set and a method is
    // stored. The JSON form has no such exception and gives the method there.
    std::string method = rec.compressed() && rec.status != RecordInfo::Status::Direct &&
                                 rec.status != RecordInfo::Status::Empty && rec.method >= 0
                             ? MethodName(rec.method)
                             : "-";
    out << Format("  %10u  %-6s  %-18s  %-6s  %10u  %10s  %-7s  %s\n", rec.offset, Hex(rec.header.tag, 4).c_str(),
                  TagName(rec.header.tag), Hex(rec.header.recordFlags, 4).c_str(), rec.header.payloadLength,
                  unpacked.c_str(), method.c_str(), RecordStatusText(rec).c_str());
  }
  if (r.payload) {
    const PayloadInfo& p = *r.payload;
    out << "\nPayload area\n";
    out << "  header at " << p.offset << ", data from " << p.dataOffset << ", volumeSize " << p.volumeSize << "\n";
    // A short payload is worded as a shortfall only when there is no preview record, since a
    // preview archive needs no payload. The order of the tests matters: a complete payload is
    // reported as complete in both kinds of archive.
    if (p.complete)
      out << "  complete; " << p.bytesAfter << " bytes after it\n";
    else if (r.preview)
      out << "  the file holds " << p.bytesHeld << " of its " << p.volumeSize
          << " bytes; a preview archive needs no payload\n";
    else
      out << "  INCOMPLETE: the file holds " << p.bytesHeld << " of its " << p.volumeSize << " bytes\n";
  }
  if (r.settings) {
    const SettingsInfo& s = *r.settings;
    uint32_t rest;
    const FlagName windowNames[] = {{settings::kSilentInstall, "silentInstall"},
                                    {settings::kRestartPromptWhenSilent, "restartPromptWhenSilent"}};
    std::vector<std::string> window = FlagNames(s.windowFlags, windowNames, &rest);
    // Window flag bits without a name are shown as the background value. They join the list here
    // and FlagsText is given 0 as its rest, otherwise the same bits would appear a second time as
    // "other".
    if (rest) window.push_back("background " + Hex(rest));
    out << "\nSettings (record at " << s.offset << ")\n";
    out << "  windowFlags " << FlagsText(s.windowFlags, 8, window, 0) << "\n";
    out << "  wizard " << s.wizardWidth << " x " << s.wizardHeight << "\n";
    out << "  font " << Quote(s.fontFace) << ", height " << s.fontHeight << ", weight " << s.fontWeight << "\n";
    const FlagName frameNames[] = {{settings::kThemedControls, "themedControls"}};
    std::vector<std::string> frame = FlagNames(s.frameFlags, frameNames, &rest);
    out << "  frameFlags " << FlagsText(s.frameFlags, 8, frame, rest) << "\n";
    std::vector<std::string> kinds;
    for (uint32_t k : s.templateKinds) kinds.push_back(PageKindName(k));
    out << "  page templates: " << (kinds.empty() ? "none" : Join(kinds)) << "\n";
  }
  // 0xFFFF stands for the page sequence and not for a page kind, so it is caught before
  // PageKindName is asked.
  if (r.preview)
    out << "\nPreview record: previewPage "
        << (r.preview->previewPage == 0xFFFF ? "0xFFFF (the page sequence)" : PageKindName(r.preview->previewPage))
        << ", startPart " << r.preview->startPart << "\n";
  // Empty tables are printed too, so the number shown stays the table's index in the report.
  for (size_t i = 0; i < r.screenTables.size(); ++i) {
    std::vector<std::string> sizes;
    for (auto [w, h] : r.screenTables[i]) sizes.push_back(Format("%dx%d", w, h));
    out << "\nScreen variant table " << i << ": " << (sizes.empty() ? "(empty)" : Join(sizes, ", ")) << "\n";
  }
  // The mark follows the part's own index field, not its position in the vector. startPart begins
  // at 0 in a new Report, so part 0 is marked unless another value was stored.
  for (const PartInfo& p : r.parts) WritePartText(out, p, p.index == r.startPart);
}

}  // namespace kestrin::builder::info_detail
