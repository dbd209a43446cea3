/*
 * Decides what the directory, confirmation, progress and completion pages show, and passes texts
 * on through the view's hooks so that it touches no window itself. The typed folder is kept in
 * state.currentFolder, set before the figures are computed or the folder is checked, and read
 * again for the confirmation text. ProgressPageOpened must run before ReportProgress and
 * ShowCurrentFile have an effect, as both stay silent while progressPageOpen is false.
 * PrepareCompletionPage turns installResult into either captions or a failure message.
 */
#include "ui/pages.h"

#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "engine/folder_check.h"
#include "engine/format.h"
#include "engine/messages.h"
#include "paths/paths.h"
#include "paths/text.h"
#include "ui/view.h"
#include "ui/wizard.h"

namespace kestrin {

namespace {

void Render(int id, const char* text) {
  if (view.renderText) view.renderText(id, text);
}

bool HasFailedItem() {
  const uint8_t* it = state.currentItems;
  for (uint32_t i = 0; it && i < state.currentItemCount; ++i, it = NextItem(it))
    if (item::itemStatus(it) == item::kStatusFailed) return true;
  return false;
}

// Hex digits of a detail code, at least four, upper case.
void AppendDetail(char* out, uint32_t capacity, uint32_t code) {
  char digits[16];
  int n = 0;
  // Digits come out lowest first and are turned round when copied below; the loop runs on to four,
  // so 0x2F gives F, 2, 0, 0 and is shown as 002F.
  do {
    digits[n++] = "0123456789ABCDEF"[code & 0xF];
    code >>= 4;
  } while (code || n < 4);
  char text[32];
  int i = 0;
  for (const char* p = " (error "; *p; ++p) text[i++] = *p;
  while (n > 0) text[i++] = digits[--n];
  text[i++] = ')';
  text[i] = 0;
  pathtext::AppendText(out, text, capacity);
}

}  // namespace

void FormatResultText(char* out, uint32_t capacity, int n) {
  FormatText(out, capacity, LookupString(7, n), state.failedPath, 0);
}

void ShowSpaceFigures() {
  SpaceFigures f = ComputeSpaceFigures();
  char text[256];
  const char* pattern = LookupString(3, 8);
  FormatText(text, sizeof text, pattern, nullptr, static_cast<int32_t>(f.neededMB));
  Render(kIdNeededSpace, text);
  FormatText(text, sizeof text, pattern, nullptr, static_cast<int32_t>(f.availableMB));
  Render(kIdAvailableSpace, text);
}

bool DirectoryFolderEdited(const char* editText) {
  // An unchanged text, letter case aside, leaves the folder alone and spares the recomputation of
  // the figures.
  if (SameTextNoCase(editText, state.currentFolder)) return false;
  CopyText(state.currentFolder, editText, kPathCapacity);
  ShowSpaceFigures();
  return true;
}

bool DirectoryPageNext(const char* editText) {
  CopyText(state.currentFolder, editText, kPathCapacity);
  int r = PrepareInstallFolder();
  if (r != 0) {
    // -1 stops the page without a word; other non-zero results are string numbers in group 7.
    if (r != -1) {
      const char* text = LookupString(7, r);
      if (*text) ShowMessage(text, kMessageNotice);
    }
    return false;
  }
  Render(kIdText1, LookupString(7, 4));
  Render(kIdText2, "");
  Render(kIdText3, "");
  int shortOfSpace = CheckDiskSpace();
  // The page's own three lines, strings (3, 3) to (3, 5), take the place of the checking text
  // again.
  for (int i = 0; i < 3; ++i) Render(kIdText1 + i, LookupString(3, 3 + i));
  if (shortOfSpace == 1) {
    const char* question = LookupString(7, 11);
    if (ShowMessage(question, kMessageQuestion) != kAnswerYes) return false;
  }
  state.folderChecked = true;
  return true;
}

void ConfirmationText(char* out, uint32_t capacity) {
  // The backslash is off only while the text is formatted; later steps find the folder with it
  // again.
  RemoveTrailingBackslash(state.currentFolder);
  FormatText(out, capacity, LookupString(4, 3), state.currentFolder, 0);
  AddTrailingBackslash(state.currentFolder, kPathCapacity);
}

void ProgressPageOpened() {
  wizard.progressPageOpen = true;
  // No clamped percentage equals this value, so the first report after opening is shown, even 0.
  wizard.lastPercent = 0xFFFFFFFFu;
  wizard.lastFileTick = 0;
}

void StartProgressPage() {
  if (state.previewPage != kNoPreviewPage) return;
  if (StartInstallRun() == 0) state.pageResult = kPageResultForward;
}

void ProgressPageClosed() { wizard.progressPageOpen = false; }

void ReportProgress(int percent) {
  uint32_t p = static_cast<uint32_t>(percent);
  if (p > 100) p = 100;
  // The same figure again would only repaint what is shown.
  if (!wizard.progressPageOpen || p == wizard.lastPercent) return;
  wizard.lastPercent = p;
  char text[16];
  FormatText(text, sizeof text, "%d%%", nullptr, static_cast<int32_t>(p));
  Render(kIdPercent, text);
  if (view.setProgress) view.setProgress(p);
}

void ShowCurrentFile(const char* path) {
  if (!wizard.progressPageOpen) return;
  // Names change faster than anyone reads them during a run of small files: one every 40 ms.
  uint32_t now = TickCount();
  // Unsigned subtraction keeps the interval right when the tick count wraps round: from 0xFFFFFFF0
  // to 0x10 is 32 ms, so that name is skipped.
  if (wizard.lastFileTick != 0 && now - wizard.lastFileTick < 40) return;
  // 0 means that no name was shown yet, so a tick of 0 is stored as 1.
  wizard.lastFileTick = now ? now : 1;
  char buffer[kPathCapacity];
  CopyText(buffer, path, kPathCapacity);
  ShortenPath(buffer, 30);
  Render(kIdCurrentFile, buffer);
}

void PrepareCompletionPage(CompletionContent* out) {
  *out = CompletionContent{};
  if (*LookupString(6, 9)) state.restartState = 1;
  if (state.installResult != 0) state.restartState = 0;
  out->optionChecked = state.launchAtEnd;
  // Must come before the branch below: an item left failed turns a run without an error into a
  // failure.
  if (state.installResult == 0 && HasFailedItem()) state.installResult = kResultDenied;
  const uint16_t flags = state.currentPartRecord ? part::partFlags(state.currentPartRecord) : 0;
  if (state.installResult == 0) {
    const char* action = LookupString(6, 6);
    if ((flags & part::kFinishActionButton) && *action) out->actionCaption = action;
    const char* option = LookupString(6, 7);
    if (state.restartState == 0 && (flags & part::kFinishOptionBox) && *option) {
      out->optionCaption = option;
      // Moving up needs the button's place free and string (6, 3) empty.
      if (!out->actionCaption && !*LookupString(6, 3)) {
        out->optionMovesUp = true;
        out->text1001 = LookupString(6, 4);
      }
    }
    return;
  }
  out->failed = true;
  state.installIncomplete = true;
  if (state.installResult == kResultCancelled) {
    CopyText(out->message, LookupString(7, 15), sizeof out->message);
    return;
  }
  char reason[1024];
  reason[0] = 0;
  if (state.installResult == kResultInvalidData) {
    // Builds path, colon, text and detail code in that order; without a failed path the colon is
    // left out too.
    CopyText(reason, state.failedPath, sizeof reason);
    if (state.failedPath[0]) pathtext::AppendText(reason, ": ", sizeof reason);
    char text[1024];
    FormatResultText(text, sizeof text, kResultInvalidData);
    pathtext::AppendText(reason, text, sizeof reason);
    if (state.decompressDetail) AppendDetail(reason, sizeof reason, state.decompressDetail);
  } else {
    FormatResultText(reason, sizeof reason, state.installResult);
  }
  FormatText(out->message, sizeof out->message, LookupString(6, 5), reason, 0);
}

}  // namespace kestrin
