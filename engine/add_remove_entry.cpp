/*
 * Fills in the details of a program's uninstall entry in the registry, under a key the caller has
 * already opened. WriteAddRemoveDetails takes the current part's details record and writes the
 * texts it holds, then the values its flags ask for. The values go through SetEntryText and
 * SetEntryNumber, which also write them to the run log. The size estimate is added up from the
 * item statuses, so it reflects what has been installed by the time of the call.
 */
#include "engine/add_remove_entry.h"

#include "archive/add_remove.h"
#include "archive/items.h"
#include "archive/state.h"
#include "engine/run_log.h"
#include "paths/paths.h"

namespace kestrin {

namespace {

constexpr uint32_t kMaxKeyName = 255;

void SetEntryNumber(RegKey key, const char* name, uint32_t value) {
  // A registry DWORD is stored low byte first; building it by shifts gives the same bytes on any
  // host.
  uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 24)};
  RegSet(key, name, kRegDword, data, 4);
  if (RunLogActive()) {
    char label[32];
    CopyText(label, "  ", sizeof label);
    CopyText(label + 2, name, sizeof label - 4);
    uint32_t n = TextLength(label);
    CopyText(label + n, " = ", sizeof label - n);
    LogNumber(label, static_cast<int32_t>(value));
  }
}

// Appends text at *length; false when it does not fit with its terminator.
bool Append(char* out, uint32_t capacity, uint32_t* length, const char* text) {
  uint32_t n = TextLength(text);
  // Equality is refused because the terminator needs a byte: with capacity 10 and length 6, three
  // characters fit and four do not. The length must stay below the capacity, or the unsigned
  // difference would wrap.
  if (n >= capacity - *length) return false;
  CopyText(out + *length, text, capacity - *length);
  *length += n;
  return true;
}

}  // namespace

// A backslash would make the name a path of several keys; an empty name or one over 255 bytes is
// refused too.
bool IsSingleKeyName(const char* name) {
  uint32_t n = 0;
  for (; name[n]; ++n)
    if (name[n] == '\\') return false;
  return n > 0 && n <= kMaxKeyName;
}

void SetEntryText(RegKey key, const char* name, const char* text) {
  RegSet(key, name, kRegSz, text, TextLength(text));
  LogLine("  ", name, " = ", text);
}

uint32_t InstalledKilobytes() {
  uint64_t bytes = 0;
  const uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    const uint16_t status = item::itemStatus(record);
    if (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusUnchanged ||
        status == item::kStatusAtRestart)
      bytes += item::fileSize(record);
  }
  // Rounds up, so 1 byte gives 1 and 1025 bytes give 2. The 64-bit sum is cut to the largest DWORD
  // instead of wrapping.
  const uint64_t kb = (bytes + 1023) / 1024;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

void WriteAddRemoveDetails(RegKey key) {
  if (state.currentPart < 0 || state.currentPart >= kMaxParts) return;
  const uint8_t* details = state.addRemoveDetails[state.currentPart];
  if (!details) return;
  static const char* const kTextNames[addremove::kTextCount] = {"DisplayVersion", "Publisher", "DisplayIcon",
                                                                "URLInfoAbout"};
  // Shared by the icon, folder and uninstall values in turn; each is written to the registry
  // before the next one overwrites it.
  char value[2 * kPathCapacity];
  for (uint32_t i = 0; i < addremove::kTextCount; ++i) {
    const char* text = addremove::DetailTextAt(details, i);
    if (!*text) continue;
    if (i == addremove::kDisplayIcon) {
      // A cut path would name some other file: such an icon is left out.
      if (ExpandMacros(value, text, sizeof value) >= sizeof value) continue;
      text = value;
    }
    SetEntryText(key, kTextNames[i], text);
  }
  const uint16_t flags = addremove::DetailFlags(details);
  if (flags & addremove::kInstallLocation) {
    CopyText(value, state.currentFolder, kPathCapacity);
    RemoveTrailingBackslash(value);
    SetEntryText(key, "InstallLocation", value);
  }
  if ((flags & addremove::kQuietUninstall) && state.uninstallerPath[0]) {
    uint32_t length = 0;
    if (Append(value, sizeof value, &length, "\"") && Append(value, sizeof value, &length, state.uninstallerPath) &&
        Append(value, sizeof value, &length, "\" /S"))
      SetEntryText(key, "QuietUninstallString", value);
  }
  if (flags & addremove::kNoModify) SetEntryNumber(key, "NoModify", 1);
  if (flags & addremove::kNoRepair) SetEntryNumber(key, "NoRepair", 1);
  if (flags & addremove::kEstimatedSize) SetEntryNumber(key, "EstimatedSize", InstalledKilobytes());
}

}  // namespace kestrin
