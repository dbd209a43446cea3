#include "uninstaller/log_reader.h"

#include "archive/bytes.h"
#include "archive/log_layout.h"

namespace kestrin::uninstall {

namespace {

using ulog::kCountedLengthSize;
using ulog::kCountSize;
constexpr uint32_t kHeader = ulog::kHeaderSize;
constexpr uint32_t kSectionSize = 40;

// ---- Record checks -------------------------------------------------------------------------------

// Advances *at past one CountedString inside [0, end); false when it does not fit.
bool SkipCounted(const uint8_t* p, uint32_t end, uint32_t* at) {
  if (end - *at < kCountedLengthSize) return false;
  const uint32_t n = le16(p + *at);
  if (end - *at - kCountedLengthSize < n) return false;
  *at += kCountedLengthSize + n;
  return true;
}

// The entries of a counted record fill its payload exactly; *count gets their number.
bool CheckEntries(uint16_t tag, const uint8_t* p, uint32_t length, uint32_t* count) {
  if (length < kCountSize) return false;
  *count = le32(p);
  uint32_t at = kCountSize;
  // Each entry takes at least five bytes, so a count the payload cannot hold ends the loop early.
  for (uint32_t i = 0; i < *count; ++i) {
    switch (tag) {
      case ulog::kInstalledFiles:
        if (!SkipCounted(p, length, &at) || !SkipCounted(p, length, &at) || length - at < 1) return false;
        at += 1;
        break;
      case ulog::kShortcuts:
        if (length - at < 1) return false;
        at += 1;
        if (!SkipCounted(p, length, &at) || !SkipCounted(p, length, &at) || !SkipCounted(p, length, &at)) return false;
        break;
      default:  // kRegistryKeys
        if (length - at < ulog::kKeyRootSize) return false;
        at += ulog::kKeyRootSize;
        if (!SkipCounted(p, length, &at)) return false;
        break;
    }
  }
  return at == length;
}

// Texts are optional beyond those the record holds; strings past the fifteenth are checked, not kept.
bool ReadTexts(const uint8_t* p, uint32_t length, LogView* view) {
  if (length < ulog::kTextsHeadSize) return false;
  const uint32_t count = le16(p + ulog::kTextsCountAt);
  uint32_t at = ulog::kTextsHeadSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = at;
    if (!SkipCounted(p, length, &at)) return false;
    if (i < kTextCount) view->texts[i] = {p + start + kCountedLengthSize, at - start - kCountedLengthSize};
  }
  return true;
}

// ---- Path rules ----------------------------------------------------------------------------------

bool ForbiddenInName(uint8_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

bool IsName(const char* s, uint32_t n) {
  if (n == 0) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (ForbiddenInName(static_cast<uint8_t>(s[i]))) return false;
  return s[n - 1] != '.' && s[n - 1] != ' ';
}

// s is empty or a series of "\name" components.
bool IsComponentTail(const char* s) {
  while (*s) {
    if (*s != '\\') return false;
    ++s;
    uint32_t n = 0;
    while (s[n] && s[n] != '\\') ++n;
    if (!IsName(s, n)) return false;
    s += n;
  }
  return true;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends text (n bytes) to out at *length; false when the path would not fit.
bool Append(char* out, uint32_t* length, const char* text, uint32_t n) {
  if (n >= kPathCapacity - *length) return false;
  for (uint32_t i = 0; i < n; ++i) out[*length + i] = text[i];
  *length += n;
  out[*length] = 0;
  return true;
}

// "X:" alone names the current folder of drive X; the root is meant.
bool FinishPath(char* out, uint32_t* length) {
  if (*length == 2 && out[1] == ':') return Append(out, length, "\\", 1);
  return true;
}

// ---- Key rules -----------------------------------------------------------------------------------

// Keys under which the system and other programs keep their own entries: neither these keys nor any
// key above one of them is ever deleted, whatever a log says.
const char* const kKeptKeys[] = {
    "Software\\Classes\\CLSID",
    "Software\\Classes\\Interface",
    "Software\\Classes\\TypeLib",
    "Software\\Classes\\AppID",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
    "Software\\Policies\\Microsoft",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "System\\CurrentControlSet\\Control",
    "System\\CurrentControlSet\\Services",
};
// The same below HKEY_CLASSES_ROOT, where the handlers of every file type are kept.
const char* const kKeptClassKeys[] = {
    "*\\shellex\\ContextMenuHandlers",
    "Directory\\shellex\\ContextMenuHandlers",
    "Folder\\shellex\\ContextMenuHandlers",
    "AllFilesystemObjects\\shellex\\ContextMenuHandlers",
};

// True when key is kept or lies above kept (kept begins with key, then ends or goes on at a backslash).
bool IsAtOrAbove(const char* key, const char* kept) {
  while (*key) {
    if (UpperAscii(*key) != UpperAscii(*kept)) return false;
    ++key;
    ++kept;
  }
  return *kept == 0 || *kept == '\\';
}

// A product's keys lie below "Software\" of a machine or user root. Everything else there (System,
// Hardware, SAM, Security, Control Panel, Environment, ...) belongs to the system and is never deleted.
bool InsideSoftware(const char* key) {
  const char kSoftware[] = "Software\\";
  for (uint32_t i = 0; kSoftware[i]; ++i)
    if (UpperAscii(key[i]) != UpperAscii(kSoftware[i])) return false;
  return true;
}

bool Refuse(char* out) {
  out[0] = 0;
  return false;
}

template <uint32_t N>
bool IsKept(const char* key, const char* const (&list)[N]) {
  for (const char* kept : list)
    if (IsAtOrAbove(key, kept)) return true;
  return false;
}

}  // namespace

uint32_t ImageEnd(const uint8_t* h, uint32_t headerSize, uint32_t fileSize) {
  if (headerSize < 0x40 || h[0] != 'M' || h[1] != 'Z') return 0;
  const uint32_t pe = le32(h + 0x3C);
  if (pe > headerSize || headerSize - pe < 24 || le32(h + pe) != 0x00004550u) return 0;  // "PE\0\0"
  const uint32_t sections = le16(h + pe + 6);
  const uint32_t optionalSize = le16(h + pe + 20);
  const uint32_t optional = pe + 24;
  if (headerSize - optional < optionalSize) return 0;
  const uint32_t table = optional + optionalSize;
  if ((headerSize - table) / kSectionSize < sections) return 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = h + table + i * kSectionSize;
    const uint32_t rawSize = le32(s + 16), rawStart = le32(s + 20);
    if (rawSize && uint64_t{rawStart} + rawSize > end) end = uint64_t{rawStart} + rawSize;
  }
  // A signature (the security directory, which holds a file offset) follows the sections.
  if (optionalSize >= 2) {
    const uint16_t magic = le16(h + optional);
    const uint32_t countAt = magic == 0x20B ? 108 : 92;
    if ((magic == 0x10B || magic == 0x20B) && optionalSize >= countAt + 4 && le32(h + optional + countAt) > 4 &&
        optionalSize >= countAt + 4 + 5 * 8) {
      const uint8_t* security = h + optional + countAt + 4 + 4 * 8;
      const uint32_t start = le32(security), size = le32(security + 4);
      if (size && uint64_t{start} + size > end) end = uint64_t{start} + size;
    }
  }
  return end == 0 || end > fileSize ? 0 : static_cast<uint32_t>(end);
}

int ReadLog(const uint8_t* data, uint32_t size, LogView* view) {
  *view = LogView{};
  view->data = data;
  view->size = size;
  if (size == 0) return kLogMissing;
  if (size < kHeader) return kLogTruncated;
  if (ulog::tag(data) != ulog::kUninstallTexts) return kLogMissing;
  const uint32_t textsLength = ulog::length(data);
  if (ulog::flags(data) != 0) return kLogCorrupt;
  if (textsLength > size - kHeader) return kLogTruncated;
  if (!ReadTexts(data + kHeader, textsLength, view)) {
    for (CountedText& t : view->texts) t = {nullptr, 0};
    return kLogCorrupt;
  }
  view->textsValid = true;
  uint32_t at = kHeader + textsLength;
  for (;;) {
    if (at == size) return kLogIncomplete;  // ends between records: no log end at all
    if (size - at < kHeader) return kLogTruncated;
    const uint16_t tag = ulog::tag(data + at), flags = ulog::flags(data + at);
    const uint32_t length = ulog::length(data + at);
    if (tag == ulog::kLogEnd) {
      if (!(flags & ulog::kLogCompleted)) return kLogIncomplete;
      return length == 0 && size - at == kHeader ? kLogValid : kLogCorrupt;
    }
    if (flags != 0) return kLogCorrupt;
    if (length > size - at - kHeader) return kLogTruncated;
    const uint8_t* payload = data + at + kHeader;
    uint32_t count = 0;
    switch (tag) {
      case ulog::kUninstallTexts:
        return kLogCorrupt;  // one texts record, at the start
      case ulog::kInstalledFiles:
      case ulog::kShortcuts:
      case ulog::kRegistryKeys:
        if (!CheckEntries(tag, payload, length, &count)) return kLogCorrupt;
        (tag == ulog::kInstalledFiles ? view->fileEntries
         : tag == ulog::kShortcuts    ? view->shortcutEntries
                                      : view->registryKeys) += count;
        break;
      default:
        break;  // the options record and kinds this uninstaller does not know ask nothing of it
    }
    at += kHeader + length;
  }
}

bool NextRecord(const LogView& view, uint32_t* offset, Record* out) {
  if (!view.textsValid || view.size < kHeader) return false;
  if (*offset == 0) *offset = kHeader + ulog::length(view.data);
  const uint32_t at = *offset;
  if (at > view.size || view.size - at < kHeader) return false;
  const uint8_t* p = view.data + at;
  const uint32_t length = ulog::length(p);
  if (ulog::tag(p) == ulog::kLogEnd || length > view.size - at - kHeader) return false;
  *out = {ulog::tag(p), p + kHeader, length};
  *offset = at + kHeader + length;
  return true;
}

EntryCursor EntriesOf(const Record& r) {
  if (r.length < kCountSize) return {r.payload, r.payload, 0};
  return {r.payload + kCountSize, r.payload + r.length, le32(r.payload)};
}

namespace {
bool TakeCounted(EntryCursor* c, CountedText* out) {
  if (c->end - c->at < static_cast<int32_t>(kCountedLengthSize)) return false;
  const uint32_t n = le16(c->at);
  if (static_cast<uint32_t>(c->end - c->at - kCountedLengthSize) < n) return false;
  *out = {c->at + kCountedLengthSize, n};
  c->at += kCountedLengthSize + n;
  return true;
}
bool TakeByte(EntryCursor* c, uint8_t* out) {
  if (c->at == c->end) return false;
  *out = *c->at++;
  return true;
}
}  // namespace

bool NextFileEntry(EntryCursor* c, FileEntry* out) {
  if (c->left == 0) return false;
  if (!TakeCounted(c, &out->directory) || !TakeCounted(c, &out->name) || !TakeByte(c, &out->marks)) {
    c->left = 0;
    return false;
  }
  --c->left;
  return true;
}

bool NextShortcutEntry(EntryCursor* c, ShortcutEntry* out) {
  if (c->left == 0) return false;
  if (!TakeByte(c, &out->depth) || !TakeCounted(c, &out->folder) || !TakeCounted(c, &out->alternateFolder) ||
      !TakeCounted(c, &out->linkName)) {
    c->left = 0;
    return false;
  }
  --c->left;
  return true;
}

bool NextRegistryKey(EntryCursor* c, RegistryKeyEntry* out) {
  if (c->left == 0) return false;
  if (c->end - c->at < static_cast<int32_t>(ulog::kKeyRootSize)) {
    c->left = 0;
    return false;
  }
  out->root = le32(c->at);
  c->at += ulog::kKeyRootSize;
  if (!TakeCounted(c, &out->path)) {
    c->left = 0;
    return false;
  }
  --c->left;
  return true;
}

bool CopyCounted(const CountedText& text, char* out, uint32_t capacity) {
  if (capacity == 0) return false;
  out[0] = 0;
  if (text.length >= capacity) return false;
  for (uint32_t i = 0; i < text.length; ++i) {
    // A zero would end the text early and name some other file or key.
    if (text.bytes[i] == 0) {
      out[0] = 0;
      return false;
    }
    out[i] = static_cast<char>(text.bytes[i]);
  }
  out[text.length] = 0;
  return true;
}

bool IsDrivePath(const char* text) { return IsLetter(text[0]) && text[1] == ':' && IsComponentTail(text + 2); }

bool EntryPath(const CountedText& directory, const CountedText& name, const char* ownFolder, char* out) {
  char dir[kPathCapacity], leaf[kPathCapacity];
  out[0] = 0;
  if (!CopyCounted(directory, dir, kPathCapacity) || !CopyCounted(name, leaf, kPathCapacity)) return false;
  if (leaf[0] && !IsName(leaf, TextLength(leaf))) return false;
  uint32_t length = 0;
  if (dir[0] == '.' && (dir[1] == 0 || dir[1] == '\\')) {
    if (!IsComponentTail(dir + 1)) return false;
    uint32_t base = TextLength(ownFolder);
    if (base && ownFolder[base - 1] == '\\') --base;
    if (!Append(out, &length, ownFolder, base) || !Append(out, &length, dir + 1, TextLength(dir + 1))) return false;
  } else {
    if (!IsDrivePath(dir) || !Append(out, &length, dir, TextLength(dir))) return false;
  }
  if (leaf[0] && (!Append(out, &length, "\\", 1) || !Append(out, &length, leaf, TextLength(leaf)))) return false;
  if (!FinishPath(out, &length)) return false;
  return true;
}

bool ShortcutPath(const CountedText& folder, const CountedText& linkName, char* out) {
  char dir[kPathCapacity], leaf[kPathCapacity];
  out[0] = 0;
  if (!CopyCounted(folder, dir, kPathCapacity) || !CopyCounted(linkName, leaf, kPathCapacity)) return false;
  if (!IsDrivePath(dir) || !IsName(leaf, TextLength(leaf))) return false;
  uint32_t length = 0;
  if (!Append(out, &length, dir, TextLength(dir)) || !Append(out, &length, "\\", 1) ||
      !Append(out, &length, leaf, TextLength(leaf))) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool KeyPath(const RegistryKeyEntry& entry, char* out) {
  out[0] = 0;
  if (entry.root < kRootClasses || entry.root > kRootUsers) return false;
  if (!CopyCounted(entry.path, out, kPathCapacity)) return false;
  uint32_t components = 0;
  const char* second = nullptr;  // below HKEY_USERS: the path inside the user's own key
  for (const char* p = out;;) {
    const char* start = p;
    for (; *p && *p != '\\'; ++p)
      if (static_cast<uint8_t>(*p) < 0x20) return Refuse(out);
    // Empty: an empty path, or a leading, doubled or trailing backslash.
    if (p == start) return Refuse(out);
    ++components;
    if (!*p) break;
    ++p;
    if (components == 1) second = p;
  }
  bool ok;
  if (entry.root == kRootUsers)
    ok = components >= 3 && InsideSoftware(second) && !IsKept(second, kKeptKeys);
  else if (entry.root == kRootClasses)
    ok = components >= 2 && !IsKept(out, kKeptClassKeys);
  else
    ok = components >= 2 && InsideSoftware(out) && !IsKept(out, kKeptKeys);
  return ok ? true : Refuse(out);
}

}  // namespace kestrin::uninstall
