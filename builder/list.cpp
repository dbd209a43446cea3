// kestrin list: what each part of a setup file installs, read with the setup program's own reader.
#include "builder/list.h"
#include "builder/codepage.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "builder/json.h"
#include "builder/names.h"
#include "builder/verify.h"

namespace kestrin::builder {

namespace {

// The flags a reader of the listing cares about, as short words.
std::vector<std::string> FlagWords(const uint8_t* rec) {
  uint32_t f = item::itemFlags(rec), f2 = item::itemFlags2(rec);
  std::vector<std::string> w;
  // This mark sits in the item's status, not in either flag word.
  if (item::itemStatus(rec) & item::kUninstallerItem) w.push_back("uninstaller");
  if (f & item::kFolderItem) w.push_back("folder");
  if (f & item::kSourceItem) w.push_back("beside-setup");
  if (f & item::kKeepExisting) w.push_back("keep-existing");
  if (f & item::kVersionCheck) w.push_back("version-check");
  if (f & item::kLanguageCheck) w.push_back("language-check");
  if (f & item::kHasFileTimes) w.push_back("times");
  if (f & item::kSharedFile) w.push_back("shared");
  if (f & item::kSelfRegister) w.push_back("register");
  if (f & item::kScreenSaver) w.push_back("screensaver");
  // The phase is a number held in the flag word from bit 24 up, so a masked value of 0x02000000
  // gives "launch2".
  if (f & item::kLaunchPhase) w.push_back("launch" + std::to_string((f & item::kLaunchPhase) >> 24));
  if (f2 & item::kMakeReadOnly) w.push_back("read-only");
  // A non-empty string 2 or string 5 is enough to mark the item as a shortcut.
  if (*ItemString(rec, 2) || *ItemString(rec, 5)) w.push_back("shortcut");
  // An item with all system bits set gets no word, as nothing is restricted. Some bits give
  // "some-os", none at all "no-os".
  if ((f & item::kOsMask) != item::kOsMask) w.push_back((f & item::kOsMask) ? "some-os" : "no-os");
  return w;
}

// An empty list becomes "-", so the flags column of the text listing is never blank.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s.empty() ? "-" : s;
}

}  // namespace

// Shared by the JSON error member and the message on err, so both outputs say the same.
constexpr const char* kIncomplete = "the setup file holds less of its payload area than it declares";

// Prints the listing as text or JSON and returns 0, or 1 when the file cannot be opened or its
// payload area is incomplete. In the incomplete case the whole listing is still written first.
int RunList(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  SetupSession session;
  if (!OpenForCommand(session, "list", path, json, out, err)) return 1;
  // The method bytes, read in payload order so the volume files are opened forward only.
  std::set<uint32_t> offsets;
  // The set sorts the offsets and drops repeats, so items sharing a payload cause one call of
  // Method, and the calls run in ascending order.
  for (const ItemRef& r : session.AllItems())
    if (HasPayload(r.record)) offsets.insert(item::payloadOffset(r.record));
  std::map<uint32_t, int> methods;
  for (uint32_t o : offsets) methods[o] = session.Method(o);

  Json parts = Json::Array();
  uint64_t totalSize = 0, totalStored = 0, totalItems = 0;
  // Payloads are told apart by offset and stored size. Two items that share one payload of 100
  // bytes add 200 to totalStored but only 100 to distinctStored.
  std::set<std::pair<uint32_t, uint32_t>> payloads;
  for (int p = 0; p < state.partCount; ++p) {
    const PartTexts& t = state.partTexts[p];
    // The part's name falls back to its display name, then to an empty text, since either pointer
    // can be null.
    std::string name = AnsiToUtf8(t.partName ? t.partName : t.displayName ? t.displayName : "");
    std::string displayName = AnsiToUtf8(t.displayName ? t.displayName : "");
    std::string folder = AnsiToUtf8(state.partFolders[p]);
    std::vector<ItemRef> items = session.Items(p);
    uint64_t partSize = 0, partStored = 0;
    Json jitems = Json::Array();
    if (!json)
      out << "part " << p << " \"" << Printable(name) << "\" (display name \"" << Printable(displayName)
          << "\")  folder " << Printable(folder) << "\n";
    // snprintf cuts a row that is too long for this buffer and still ends it with a zero byte.
    char line[1024];
    if (!json && !items.empty()) {
      std::snprintf(line, sizeof line, "  %4s  %-40s %-9s %10s %10s %-6s %s\n", "#", "target", "folder", "size",
                    "stored", "method", "flags");
      out << line;
    }
    for (const ItemRef& r : items) {
      // Items without a payload count as 0 bytes in both sums, whatever sizes their record holds,
      // and show no method.
      bool payload = HasPayload(r.record);
      uint32_t size = payload ? item::fileSize(r.record) : 0;
      uint32_t stored = payload ? item::payloadLength(r.record) : 0;
      // The key is sure to exist, because the first loop used the same HasPayload test to collect
      // the offsets.
      int method = payload ? methods[item::payloadOffset(r.record)] : 0;
      std::string target = AnsiToUtf8(ItemString(r.record, 0));
      uint32_t tf = item::targetFolder(r.record);
      std::string kind = TargetFolderKind(tf);
      std::string macro = tf == item::kFolderMacro ? "  in " + AnsiToUtf8(ItemString(r.record, 9)) : "";
      std::vector<std::string> flags = FlagWords(r.record);
      partSize += size;
      partStored += stored;
      if (payload) payloads.insert({item::payloadOffset(r.record), stored});
      if (json) {
        Json o = Json::Object();
        o.Set("index", r.index).Set("target", target).Set("targetFolder", tf).Set("folderKind", TargetFolderKind(tf));
        if (tf == item::kFolderMacro) o.Set("folderMacro", AnsiToUtf8(ItemString(r.record, 9)));
        o.Set("size", size).Set("storedSize", stored);
        // JSON gets null here where the text listing shows "-", so a missing method cannot be
        // mistaken for a method name.
        o.Set("method", payload ? Json(MethodName(method)) : Json(nullptr));
        o.Set("flags", Json::ArrayOf(flags));
        jitems.Push(std::move(o));
      } else {
        std::snprintf(line, sizeof line, "  %4u  %-40s %-9s %10u %10u %-6s %s%s\n", r.index, Printable(target).c_str(),
                      kind.c_str(), size, stored, payload ? MethodName(method) : "-", Join(flags).c_str(),
                      Printable(macro).c_str());
        out << line;
      }
    }
    totalItems += items.size();
    totalSize += partSize;
    totalStored += partStored;
    // jitems is moved into the part's object; the loop makes a fresh array for the next part.
    if (json) {
      parts.Push(Json::Object()
                     .Set("index", p)
                     .Set("name", name)
                     .Set("displayName", displayName)
                     .Set("folder", folder)
                     .Set("items", std::move(jitems))
                     .Set("size", partSize)
                     .Set("storedSize", partStored));
    } else {
      out << "  " << Count(items.size(), "item") << ", " << Count(partSize, "byte") << ", " << partStored
          << " stored\n";
    }
  }
  uint64_t distinctStored = 0;
  for (const auto& pl : payloads) distinctStored += pl.second;
  if (json) {
    Json j = Json::Object();
    j.Set("file", path).Set("startPart", static_cast<uint32_t>(state.startPart)).Set("parts", std::move(parts));
    j.Set("totals", Json::Object()
                        .Set("parts", state.partCount)
                        .Set("items", totalItems)
                        .Set("size", totalSize)
                        .Set("storedSize", totalStored)
                        .Set("payloads", static_cast<uint64_t>(payloads.size()))
                        .Set("payloadBytes", distinctStored));
    // ok and the exit code below both come from incomplete(), so a program reading the JSON can
    // rely on either.
    j.Set("ok", !session.incomplete());
    j.Set("error", session.incomplete() ? Json(std::string(kIncomplete)) : Json());
    j.Write(out);
    out << "\n";
  } else {
    out << "total: " << Count(static_cast<uint64_t>(state.partCount), "part") << ", " << Count(totalItems, "item")
        << ", " << Count(totalSize, "byte") << ", " << Count(payloads.size(), "payload") << " of " << distinctStored
        << " stored bytes\n";
  }
  // The listing is flushed before anything goes to err, so the message comes after it when both
  // streams share a terminal.
  out.flush();
  if (session.incomplete()) {
    err << "kestrin list: " << path << ": " << kIncomplete << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrin::builder
