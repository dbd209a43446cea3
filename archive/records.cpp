/*
 * Turns the offsets inside loaded setup records into checked addresses in the shared state, then
 * serves texts through them. ResolvePartRecord has to run for a part before SelectPart makes it
 * current and LookupString reads its groups, because the lookups do not know the record's size and
 * rely on the checks made there. The addresses point into the record blocks, so these must stay in
 * place while the texts are in use.
 */
#include "archive/records.h"

#include "archive/bytes.h"

namespace kestrin {

namespace {

// Address of the NUL-terminated text at offset, or null when it does not end inside the record.
const char* TextAt(const uint8_t* record, uint32_t size, uint32_t offset) {
  if (offset >= size) return nullptr;
  for (uint32_t i = offset; i < size; ++i)
    if (record[i] == 0) return reinterpret_cast<const char*>(record + offset);
  return nullptr;
}

// A string group must hold its count texts inside the record.
bool GroupFits(const uint8_t* record, uint32_t size, uint32_t offset) {
  // Testing offset against size first keeps the unsigned subtraction from wrapping.
  if (offset > size || size - offset < 2) return false;
  uint32_t count = le16(record + offset);
  uint32_t pos = offset + 2;
  // With 5 bytes from offset, count 2 and the texts "a" and "", pos ends equal to size and the
  // group fits; count 3 would fail.
  for (uint32_t i = 0; i < count; ++i) {
    while (pos < size && record[pos] != 0) ++pos;
    if (pos >= size) return false;
    ++pos;
  }
  return true;
}

}  // namespace

bool ResolveSettings(const uint8_t* record, uint32_t size) {
  if (size < settings::kTemplateData) return false;
  for (uint32_t k = 0; k < settings::kPageKinds; ++k) {
    uint32_t offset = settings::pageTemplateOffset(record, k);
    if (offset >= size) return false;
    // Offset 0 passes the bound and means that the page kind has no template.
    state.pageTemplates[k] = offset ? record + offset : nullptr;
  }
  return true;
}

bool ResolvePartRecord(int index) {
  const uint8_t* r = state.partRecords[index];
  uint32_t size = state.partRecordSizes[index];
  PartTexts& t = state.partTexts[index];
  // Drops addresses of an earlier record, so absent texts and groups stay null.
  t = PartTexts{};
  if (size < part::kReserved) return false;
  const char** fields[8] = {&t.displayName,   &t.partName,      &t.folderRegKey,     &t.folderRegValue,
                            &t.defaultFolder, &t.folderIniFile, &t.folderIniSection, &t.folderIniKey};
  for (int i = 0; i < 8; ++i) {
    uint32_t offset = le32(r + part::kTextFields[i]);
    if (!offset) continue;
    *fields[i] = TextAt(r, size, offset);
    // Zero offsets were skipped, so null here means a text without its end.
    if (!*fields[i]) return false;
  }
  for (uint32_t g = 0; g < part::kGroupCount; ++g) {
    uint32_t offset = le32(r + part::kStringGroups + 4 * g);
    if (!offset) continue;
    if (!GroupFits(r, size, offset)) return false;
    t.stringGroups[g] = r + offset;
  }
  return true;
}

void SelectPart(int index) {
  // Saved before currentPart changes, so selecting the same part again keeps its edited folder.
  if (state.currentPart >= 0 && state.currentPart < kMaxParts)
    CopyText(state.partFolders[state.currentPart], state.currentFolder, kPathCapacity);
  state.currentPart = index;
  state.currentItems = nullptr;
  state.currentItemCount = 0;
  if (uint8_t* list = state.itemLists[index]) {
    state.currentItemCount = le32(list);
    state.currentItems = list + 4;
  }
  state.currentPartRecord = state.partRecords[index];
  state.currentPartTexts = &state.partTexts[index];
  CopyText(state.currentFolder, state.partFolders[index], kPathCapacity);
}

const char* GroupString(const uint8_t* group, int index) {
  if (!group || index < 0 || index >= le16(group)) return "";
  const char* p = reinterpret_cast<const char*>(group + 2);
  // Index 2 steps over two texts with their terminators.
  for (int i = 0; i < index; ++i) p += TextLength(p) + 1;
  return p;
}

const char* LookupString(int group, int index) {
  if (group < 0 || group >= static_cast<int>(part::kGroupCount) || !state.currentPartTexts) return "";
  return GroupString(state.currentPartTexts->stringGroups[group], index);
}

RegKey RootKey(uint32_t index) {
  switch (index) {
    case 0:
      return kHKeyClassesRoot;
    case 2:
    case kRootMachineThenUser:
      return kHKeyLocalMachine;
    case 3:
      return kHKeyUsers;
    default:
      return kHKeyCurrentUser;
  }
}

}  // namespace kestrin
