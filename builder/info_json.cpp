// kestrin info: the report as one JSON object.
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

// Turns a filled Report into one tree of Json values for RunInfo to write. ReportJson builds the
// outer object and goes down through PartJson to ItemJson, while bit fields pass through FlagsJson
// and so share one shape. Children are built in local values and moved into their parent once they
// are finished. Optional sections such as settings, preview and payload keep their key when the
// data is absent, so a report that stopped at a fault still has the same outline.
Json OptionalJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// Keeps the whole value beside its split into names and leftover bits, so no bit is lost when a
// name is unknown. With value 0x0122, where 0x0022 yields two names and rest is 0x0100, "value" is
// 0x0122 and "other" is 0x0100. "other" is written even when rest is zero, whereas FlagsText
// leaves it out.
Json FlagsJson(uint32_t value, int digits, const std::vector<std::string>& names, uint32_t rest) {
  Json j = Json::Object();
  j.Set("value", Hex(value, digits)).Set("names", Json::ArrayOf(names));
  j.Set("other", Hex(rest, digits));
  return j;
}

// Reads strings[0] to strings[8] without a size check, so the item must carry at least nine
// strings, empty ones included.
Json ItemJson(const ItemInfo& it) {
  Json j = Json::Object();
  j.Set("index", it.index).Set("targetName", it.strings[0]).Set("recordSize", it.recordSize);
  // One variable takes the unnamed bits of status, flags and flags2 in turn. Each FlagsJson call
  // must come before the next FlagNames call overwrites it.
  uint32_t rest;
  std::vector<std::string> status = FlagNames(it.status, kStatusBitNames, &rest);
  j.Set("status", FlagsJson(it.status, 4, status, rest));
  j.Set("iconIndex", static_cast<uint32_t>(it.iconIndex));
  // The OS and launch phase bits are masked out before naming because they get keys of their own
  // below. That keeps them out of "other" as well, while "value" still shows the full flags.
  std::vector<std::string> names = FlagNames(it.flags & ~(item::kOsMask | item::kLaunchPhase), kItemFlagNames, &rest);
  Json flags = FlagsJson(it.flags, 8, names, rest);
  uint32_t osRest;
  flags.Set("os", Json::ArrayOf(FlagNames(it.flags & item::kOsMask, kOsNames, &osRest)));
  // The shift brings the masked field down to a small number: 0x02000000 becomes 2. Zero is
  // written too, unlike in the text form.
  flags.Set("launchPhase", (it.flags & item::kLaunchPhase) >> 24);
  j.Set("itemFlags", std::move(flags));
  // Both show commands are small numeric fields inside flags2, not single bits, so they are
  // removed before the remaining bits are named.
  std::vector<std::string> names2 =
      FlagNames(it.flags2 & ~(item::kStartMenuShowCmd | item::kDesktopShowCmd), kItemFlag2Names, &rest);
  Json flags2 = FlagsJson(it.flags2, 8, names2, rest);
  flags2.Set("startMenuShowCmd", ShowCmdName(it.flags2 & item::kStartMenuShowCmd));
  // The desktop field lies two bits higher than the start menu field. Shifting it down lets both
  // use the same names: a masked 0x8 becomes 2.
  flags2.Set("desktopShowCmd", ShowCmdName((it.flags2 & item::kDesktopShowCmd) >> 2));
  j.Set("itemFlags2", std::move(flags2));
  j.Set("targetFolder", Json::Object().Set("value", it.targetFolder).Set("name", TargetFolderName(it)));
  j.Set("payloadOffset", it.payloadOffset).Set("payloadLength", it.payloadLength).Set("fileSize", it.fileSize);
  j.Set("checksum", Hex(it.checksum));
  if (it.version) {
    const auto& v = *it.version;
    j.Set("version", Json::Object()
                         .Set("version", Format("%u.%u.%u.%u", v[0] >> 16, v[0] & 0xFFFF, v[1] >> 16, v[1] & 0xFFFF))
                         .Set("fileVersionMS", Hex(v[0]))
                         .Set("fileVersionLS", Hex(v[1]))
                         .Set("languageId", Hex(v[2], 4)));
  } else {
    j.Set("version", nullptr);
  }
  if (it.times) {
    const auto& t = *it.times;
    j.Set("fileTimes", Json::Object()
                           .Set("creation", FileTimeToIso(t[0]))
                           .Set("lastAccess", FileTimeToIso(t[1]))
                           .Set("lastWrite", FileTimeToIso(t[2])));
  } else {
    j.Set("fileTimes", nullptr);
  }
  Json strings = Json::Object();
  // Starts at 1 because strings[0] is already written as "targetName". Empty strings get no key,
  // so a consumer must treat a missing role as empty.
  for (int s = 1; s <= 8; ++s)
    if (!it.strings[s].empty()) strings.Set(kItemStringRoles[s][1], it.strings[s]);
  j.Set("strings", std::move(strings));
  return j;
}

// Relies on the same reuse of rest as ItemJson: the leftover part flags must be written before the
// wizard options are named.
Json PartJson(const PartInfo& p) {
  Json j = Json::Object();
  j.Set("index", p.index);
  uint32_t rest;
  std::vector<std::string> flags = FlagNames(p.flags, kPartFlagNames, &rest);
  j.Set("partFlags", FlagsJson(p.flags, 4, flags, rest));
  std::vector<std::string> options = FlagNames(p.wizardOptions, kWizardOptionNames, &rest);
  j.Set("wizardOptions", FlagsJson(p.wizardOptions, 8, options, rest));
  j.Set("displayName", OptionalJson(p.displayName)).Set("partName", OptionalJson(p.partName));
  Json remembered = Json::Object();
  // regKey alone decides whether there is a registry location. A key without a value name keeps
  // the object, with "value" holding what OptionalJson gives for an absent string.
  if (p.regKey)
    remembered.Set("registry", Json::Object()
                                   .Set("root", p.regRoot)
                                   .Set("rootName", FolderRootName(p.regRoot))
                                   .Set("key", *p.regKey)
                                   .Set("value", OptionalJson(p.regValue)));
  else
    remembered.Set("registry", nullptr);
  // One of the three INI strings is enough for the object to appear, so an incomplete location
  // stays visible instead of turning into null.
  if (p.iniFile || p.iniSection || p.iniKey)
    remembered.Set("ini", Json::Object()
                              .Set("file", OptionalJson(p.iniFile))
                              .Set("section", OptionalJson(p.iniSection))
                              .Set("key", OptionalJson(p.iniKey)));
  else
    remembered.Set("ini", nullptr);
  j.Set("rememberedFolder", std::move(remembered));
  j.Set("defaultFolder", OptionalJson(p.defaultFolder)).Set("folder", p.folder);
  Json pages = Json::Array();
  for (uint32_t k : p.pages) pages.Push(PageKindName(k));
  j.Set("pageSequence", std::move(pages));
  Json groups = Json::Array();
  // The group number is a field and not a key, so the order of the groups and any repeated number
  // survive.
  for (const auto& [g, texts] : p.groups)
    groups.Push(Json::Object().Set("group", g).Set("texts", Json::ArrayOf(texts)));
  j.Set("stringGroups", std::move(groups));
  if (p.registry) {
    Json records = Json::Array();
    for (const RegistryEntry& e : p.registry->entries) {
      Json rec = Json::Object();
      rec.Set("offset", e.offset).Set("tag", Hex(e.header.tag, 4)).Set("flags", Hex(e.header.recordFlags, 4));
      rec.Set("length", e.header.payloadLength);
      // Options and keys are added only when the payload was decoded. Otherwise the record still
      // shows its offset, tag, flags and length, and the missing key tells a consumer that there
      // is nothing decoded to read.
      if (e.header.tag == ulog::kRegistryOptions && e.decoded) rec.Set("options", Json::ArrayOf(e.options));
      if (e.header.tag == ulog::kRegistryKeys && e.decoded) {
        Json keys = Json::Array();
        for (const auto& [root, key] : e.keys)
          keys.Push(Json::Object().Set("root", Hex(root)).Set("rootName", RegistryRootName(root)).Set("key", key));
        rec.Set("keys", std::move(keys));
      }
      records.Push(std::move(rec));
    }
    // Records gathered before a problem are kept next to it, so "problem" does not mean that
    // "records" is empty.
    j.Set("registryList", Json::Object()
                              .Set("size", p.registry->size)
                              .Set("records", std::move(records))
                              .Set("problem", p.registry->problem.empty() ? Json() : Json(p.registry->problem)));
  } else {
    j.Set("registryList", nullptr);
  }
  // "items" is an array in either case; this flag tells a part without an item list from one whose
  // list is empty.
  j.Set("hasItemList", p.hasItemList);
  Json items = Json::Array();
  for (const ItemInfo& it : p.items) items.Push(ItemJson(it));
  j.Set("items", std::move(items));
  return j;
}

}  // namespace

Json ReportJson(const Report& r) {
  Json j = Json::Object();
  // A size of 0 is a real size once the file was opened, so opened decides here and not the
  // number.
  j.Set("file", r.file).Set("size", r.opened ? Json(r.size) : Json());
  j.Set("markerOffset", r.markerOffset ? Json(*r.markerOffset) : Json());
  Json records = Json::Array();
  for (const RecordInfo& rec : r.records) {
    Json o = Json::Object();
    o.Set("offset", rec.offset).Set("tag", Hex(rec.header.tag, 4)).Set("name", TagName(rec.header.tag));
    o.Set("flags", Hex(rec.header.recordFlags, 4)).Set("storedSize", rec.header.payloadLength);
    o.Set("compressed", rec.compressed());
    // These per-record keys are left out when unknown, not set to null. A method of -1 means the
    // byte could not be read, so neither method key is written then.
    if (rec.unpackedSize) o.Set("unpackedSize", *rec.unpackedSize);
    if (rec.compressed() && rec.method >= 0) o.Set("method", MethodName(rec.method)).Set("methodByte", rec.method);
    // Indexed by the numeric value of RecordInfo::Status, so the order must match the enum and a
    // new enumerator needs an entry here. Direct, at index 2, is deliberately given the same word
    // as Read; only the text form tells them apart.
    static const char* statuses[] = {"read", "empty", "read", "failed", "cutOff", "end"};
    o.Set("status", statuses[static_cast<int>(rec.status)]);
    if (rec.status == RecordInfo::Status::Failed)
      o.Set("result", rec.result).Set("decompressDetail", Hex(rec.decompressDetail, 4));
    records.Push(std::move(o));
  }
  j.Set("records", std::move(records));
  // bytesAfter has a meaning only when complete is true, so a consumer has to look at "complete"
  // first.
  if (r.payload) {
    const PayloadInfo& p = *r.payload;
    j.Set("payloadArea", Json::Object()
                             .Set("offset", p.offset)
                             .Set("dataOffset", p.dataOffset)
                             .Set("volumeSize", p.volumeSize)
                             .Set("complete", p.complete)
                             .Set("bytesHeld", p.bytesHeld)
                             .Set("bytesAfter", p.bytesAfter));
  } else {
    j.Set("payloadArea", nullptr);
  }
  if (r.settings) {
    const SettingsInfo& s = *r.settings;
    Json kinds = Json::Array();
    for (uint32_t k : s.templateKinds) kinds.Push(PageKindName(k));
    j.Set(
        "settings",
        Json::Object()
            .Set("offset", s.offset)
            .Set("windowFlags", Hex(s.windowFlags))
            .Set("silentInstall", (s.windowFlags & settings::kSilentInstall) != 0)
            .Set("restartPromptWhenSilent", (s.windowFlags & settings::kRestartPromptWhenSilent) != 0)
            .Set("wizardWidth", s.wizardWidth)
            .Set("wizardHeight", s.wizardHeight)
            .Set("font", Json::Object().Set("face", s.fontFace).Set("height", s.fontHeight).Set("weight", s.fontWeight))
            .Set("frameFlags", Hex(s.frameFlags))
            .Set("themedControls", (s.frameFlags & settings::kThemedControls) != 0)
            .Set("pageTemplates", std::move(kinds)));
  } else {
    j.Set("settings", nullptr);
  }
  if (r.preview)
    j.Set("preview", Json::Object()
                         .Set("previewPage", static_cast<uint32_t>(r.preview->previewPage))
                         .Set("startPart", static_cast<uint32_t>(r.preview->startPart)));
  else
    j.Set("preview", nullptr);
  // Each table becomes its own inner array, so an empty table still holds its position and the
  // indexes agree with the text form.
  Json tables = Json::Array();
  for (const auto& table : r.screenTables) {
    Json t = Json::Array();
    for (auto [w, h] : table) t.Push(Json::Object().Set("width", w).Set("height", h));
    tables.Push(std::move(t));
  }
  j.Set("screenVariantTables", std::move(tables));
  j.Set("startPart", r.startPart);
  Json parts = Json::Array();
  for (const PartInfo& p : r.parts) parts.Push(PartJson(p));
  j.Set("parts", std::move(parts));
  // Both keys come from the same string, so "ok" is true exactly when RunInfo returns 0.
  j.Set("ok", r.error.empty());
  j.Set("error", r.error.empty() ? Json() : Json(r.error));
  return j;
}

}  // namespace kestrin::builder::info_detail
