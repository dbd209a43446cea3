// What the directory, confirmation, progress and completion pages show and check, apart from the
// windows: texts through view.renderText, questions through ShowMessage.
#pragma once
#include <stdint.h>

namespace kestrin {

// string (7, n) with its "%s" replaced by failedPath; the empty text for an index without a string.
void FormatResultText(char* out, uint32_t capacity, int n);

// Directory page: the two space figures (controls 1016 and 1019) from string (3, 8).
void ShowSpaceFigures();
// Next on the directory page with the edit box's text: the folder check, the "Checking..." text
// during the space check, the shortage question. True when the wizard may go on.
bool DirectoryPageNext(const char* editText);
// The edit box changed: true when the install folder took the new text (the figures are refreshed).
bool DirectoryFolderEdited(const char* editText);

// Confirmation page: string (4, 3) with the install folder (without its backslash) in its "%s".
void ConfirmationText(char* out, uint32_t capacity);

// Progress display (the install run's progress hooks).
void ProgressPageOpened();
// Starts the install run when the progress page opens (not in a page preview); a run that cannot
// start moves the wizard on at once, to the completion page with the reason.
void StartProgressPage();
void ProgressPageClosed();
void ReportProgress(int percent);
void ShowCurrentFile(const char* path);

// Completion page: what it shows, decided once when it opens. Also settles restartState,
// installResult (22 for an item left failed) and installIncomplete.
struct CompletionContent {
  bool failed;
  const char* actionCaption;  // button 1014 shown with this caption, or null
  const char* optionCaption;  // check box 1015 shown with this caption, or null
  bool optionChecked;
  bool optionMovesUp;    // the check box takes the place of button 1014 ...
  const char* text1001;  // ... and 1001 shows this (else 1001 keeps its text)
  char message[1024];    // on failure: the text of 1000
};
void PrepareCompletionPage(CompletionContent* out);

}  // namespace kestrin
