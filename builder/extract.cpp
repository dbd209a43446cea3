// kestrin extract: each item of a part decompressed with the setup program's own extraction code and put
// where the part would install it, mapped below one output folder. Nothing is ever written outside it:
// target names come from the archive and are refused when they would climb out, and no existing symbolic
// link below the folder is followed.
#include "builder/extract.h"
#include "builder/codepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "builder/json.h"
#include "builder/list.h"
#include "builder/names.h"
#include "builder/verify.h"
#include "engine/engine.h"

namespace kestrin::builder {

namespace fs = std::filesystem;

namespace {

// Windows takes both separators; so does the split, so "a/../.." cannot pass as one component.
std::vector<std::string> Components(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The components of a relative name, or nullopt with why.
std::optional<std::vector<std::string>> SafeComponents(const std::string& name, std::string* why) {
  if (name.empty()) {
    *why = "the target name is empty";
    return std::nullopt;
  }
  if (name[0] == '\\' || name[0] == '/') {
    *why = "the target name is an absolute path";
    return std::nullopt;
  }
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ':') {
      *why = "the target name holds a ':' (a drive letter or a stream name)";
      return std::nullopt;
    }
    if (c < 0x20 || c == 0x7F) {
      *why = "the target name holds a control character";
      return std::nullopt;
    }
  }
  std::vector<std::string> kept;
  for (const std::string& c : Components(name)) {
    if (c.empty() || c == ".") continue;
    // Windows drops trailing dots and spaces, so "..", ". ." and "..." all name a parent there.
    if (c.find_first_not_of(". ") == std::string::npos) {
      *why = "the target name has a '" + c + "' component, which leaves the folder";
      return std::nullopt;
    }
    kept.push_back(c);
  }
  if (kept.empty()) {
    *why = "the target name names no file";
    return std::nullopt;
  }
  return kept;
}

std::string JoinComponents(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& c : v) s += (s.empty() ? "" : "/") + c;
  return s;
}

// Creates the folders of rel below dir one at a time, refusing any that exists as a symbolic link or a file.
bool MakeFolders(const std::string& dir, const std::vector<std::string>& rel, size_t count, std::string* why) {
  std::string at = dir;
  for (size_t i = 0; i < count; ++i) {
    at += "/" + rel[i];
    struct stat st;
    if (lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *why = "'" + at + "' is a symbolic link; extract does not follow links";
        return false;
      }
      if (!S_ISDIR(st.st_mode)) {
        *why = "'" + at + "' exists and is not a folder";
        return false;
      }
      continue;
    }
    if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      *why = "cannot create the folder '" + at + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

struct Outcome {
  uint32_t index;
  std::string target, path, error;
  uint32_t size = 0;
  bool written = false, skipped = false;
};

}  // namespace

std::optional<std::string> ExtractPath(const std::string& target, uint32_t targetFolder, const std::string& macroFolder,
                                       std::string* why) {
  std::optional<std::vector<std::string>> name = SafeComponents(target, why);
  if (!name) return std::nullopt;
  std::string base = name->back();
  switch (targetFolder) {
    case item::kFolderInstall:
      return JoinComponents(*name);
    case item::kFolderDocuments:
      return "documents/" + JoinComponents(*name);
    case item::kFolderAppData:
      return "appdata/" + JoinComponents(*name);
    case item::kFolderWindows:
    case item::kFolderSharedSystem:
    case item::kFolderFonts:
    case item::kFolderDesktop:
      return std::string(TargetFolderKind(targetFolder)) + "/" + base;
    case item::kFolderMacro: {
      // "#Windows#\Fonts" becomes macro/Windows/Fonts, "C:\Tools" macro/C/Tools: the folder is named, not used.
      std::vector<std::string> folder;
      for (std::string c : Components(macroFolder)) {
        if (c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]))) c.resize(1);
        if (c.size() >= 2 && c.front() == '#' && c.back() == '#') c = c.substr(1, c.size() - 2);
        if (c.empty() || c == ".") continue;
        if (c.find_first_not_of(". ") == std::string::npos || c.find(':') != std::string::npos) {
          *why = "the target folder '" + macroFolder + "' has a '" + c + "' component, which leaves the folder";
          return std::nullopt;
        }
        for (char ch : c)
          if (static_cast<unsigned char>(ch) < 0x20) {
            *why = "the target folder holds a control character";
            return std::nullopt;
          }
        folder.push_back(c);
      }
      folder.push_back(base);
      return "macro/" + JoinComponents(folder);
    }
    default:
      return base;
  }
}

int RunExtract(const std::string& path, const std::string& dir, std::optional<int> part, bool json, std::ostream& out,
               std::ostream& err) {
  auto fail = [&](const std::string& what) {
    err << "kestrin extract: " << path << ": " << what << "\n";
    return 1;
  };
  SetupSession session;
  if (!OpenForCommand(session, "extract", path, json, out, err)) return 1;
  int p = part ? *part : state.startPart;
  if (p < 0 || p >= state.partCount)
    return fail("there is no part " + std::to_string(p) + ": the setup file has " + std::to_string(state.partCount) +
                " (0 to " + std::to_string(state.partCount - 1) + ")");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return fail("cannot create the output folder '" + dir + "'");
  std::string root = fs::canonical(dir, ec).string();
  if (ec) return fail("cannot resolve the output folder '" + dir + "': " + ec.message());
  // The payload goes to a temporary file in the output folder first, renamed into place when whole: a
  // failed item leaves nothing, and the rename replaces whatever stands at the name instead of following it.
  // The temporary file is always made new (an exclusive create follows no link), under a name not taken yet.
  std::string temp;
  auto createTemp = [&](std::string* why) -> File {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp = HostPathFor(root + "/.kestrin-extract-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" +
                         std::to_string(std::random_device{}() % 1000000) + ".tmp");
      int error = 0;
      File f = CreateExclusiveFile(temp.c_str(), &error);
      if (IsValidFile(f)) return f;
      if (error != kErrorFileExists) break;
    }
    *why = "cannot create a temporary file in '" + root + "': " + std::strerror(errno);
    return KESTRIN_INVALID_FILE;
  };

  std::vector<Outcome> outcomes;
  for (const ItemRef& r : session.Items(p)) {
    Outcome o;
    o.index = r.index;
    o.target = AnsiToUtf8(ItemString(r.record, 0));
    uint32_t flags = item::itemFlags(r.record), folder = item::targetFolder(r.record);
    if (flags & item::kSourceItem) {
      o.skipped = true;  // lies beside the setup program, not in the archive
      outcomes.push_back(o);
      continue;
    }
    std::string why;
    // Host names in UTF-8, read in the archive's code page.
    std::optional<std::string> rel =
        ExtractPath(o.target, folder, folder == item::kFolderMacro ? AnsiToUtf8(ItemString(r.record, 9)) : "", &why);
    if (!rel) {
      o.error = why;
      outcomes.push_back(o);
      continue;
    }
    o.path = *rel;
    std::vector<std::string> comps = Components(*rel);
    bool isFolder = (flags & item::kFolderItem) != 0;
    if (!MakeFolders(root, comps, isFolder ? comps.size() : comps.size() - 1, &o.error)) {
      outcomes.push_back(o);
      continue;
    }
    if (isFolder) {
      o.written = true;
      outcomes.push_back(o);
      continue;
    }
    File f = createTemp(&o.error);
    if (!IsValidFile(f)) {
      outcomes.push_back(o);
      continue;
    }
    bool uninstaller = (item::itemStatus(r.record) & item::kUninstallerItem) != 0;
    // As the setup program writes it: the uninstaller image, then the item's payload (the uninstall log).
    if (uninstaller && state.uninstallerImage && state.uninstallerImageSize &&
        WriteExact(f, state.uninstallerImage, state.uninstallerImageSize) != 0)
      o.error = "cannot write '" + temp + "'";
    uint32_t size = 0, checksum = 0;
    int code = o.error.empty() ? session.Extract(r.record, f, &size, &checksum) : 0;
    if (o.error.empty() && code != 0) {
      o.error = "extraction failed with result " + std::to_string(code) +
                (code == 3 && !IsValidFile(state.payloadSource)
                     ? " at the volume file '" + std::string(state.volumePath) + "'"
                     : std::string()) +
                ", decompressDetail " + Hex(state.decompressDetail, 4);
    } else if (o.error.empty() &&
               (size != item::fileSize(r.record) || (!uninstaller && checksum != item::fileChecksum(r.record)))) {
      o.error = "the payload decompresses to " + std::to_string(size) + " bytes with checksum " + Hex(checksum) +
                ", not the item's " + std::to_string(item::fileSize(r.record)) + " bytes with checksum " +
                Hex(item::fileChecksum(r.record));
    }
    if (o.error.empty())
      if (const uint8_t* t = item::fileTimes(r.record)) {
        uint64_t times[3];
        for (int k = 0; k < 3; ++k) times[k] = uint64_t{le32(t + 8 * k)} | (uint64_t{le32(t + 8 * k + 4)} << 32);
        SetFileTimes(f, times[0] ? &times[0] : nullptr, times[1] ? &times[1] : nullptr, times[2] ? &times[2] : nullptr);
      }
    CloseFile(f);
    std::string final = root + "/" + *rel;
    if (o.error.empty() && std::rename(temp.c_str(), final.c_str()) != 0)
      o.error = "cannot rename '" + temp + "' to '" + final + "': " + std::strerror(errno);
    if (!o.error.empty()) {
      ::unlink(temp.c_str());
    } else {
      o.written = true;
      o.size = size;
    }
    outcomes.push_back(o);
  }

  size_t written = 0, failed = 0;
  for (const Outcome& o : outcomes) {
    if (o.written) ++written;
    if (!o.error.empty()) ++failed;
  }
  if (json) {
    Json items = Json::Array();
    for (const Outcome& o : outcomes) {
      Json j = Json::Object();
      j.Set("index", o.index).Set("target", o.target);
      j.Set("path", o.path.empty() ? Json(nullptr) : Json(o.path));
      j.Set("result", o.skipped ? "skipped" : o.written ? "written" : "refused");
      if (o.written) j.Set("size", o.size);
      if (!o.error.empty()) j.Set("error", o.error);
      items.Push(std::move(j));
    }
    Json j = Json::Object();
    j.Set("file", path).Set("part", p).Set("folder", root).Set("items", std::move(items));
    j.Set("written", static_cast<uint64_t>(written)).Set("failed", static_cast<uint64_t>(failed));
    j.Write(out);
    out << "\n";
  } else {
    for (const Outcome& o : outcomes) {
      if (o.written)
        out << "  " << Printable(o.path) << "\n";
      else if (o.skipped)
        out << "  (skipped) " << Printable(o.target) << ": lies beside the setup program\n";
      else
        out << "  (REFUSED) " << Printable(o.target) << ": " << Printable(o.error) << "\n";
    }
    out << "extracted part " << p << " to " << Printable(root) << ": " << written << " written, " << failed
        << " failed\n";
  }
  out.flush();
  for (const Outcome& o : outcomes)
    if (!o.error.empty())
      err << "kestrin extract: " << path << ": item " << o.index << " \"" << Printable(o.target)
          << "\": " << Printable(o.error) << "\n";
  return failed ? 1 : 0;
}

}  // namespace kestrin::builder
