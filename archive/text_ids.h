// Names of the texts the program looks up by (group, index) and of the page kinds. The page kind is
// also the number of the string group that holds the page's texts.
#pragma once

namespace kestrin {

enum PageKind : int {
  kPageWelcome = 0,
  kPageInformation = 1,
  kPageAgreement = 2,
  kPageDirectory = 3,
  kPageConfirmation = 4,
  kPageProgress = 5,
  kPageCompletion = 6,
  kPageKindCount = 10,  // kinds a page sequence may name; 7 to 9 have no page
  kNoPageKind = -1,
};

enum StringGroup : int {
  kGroupMessages = 7,  // the program title, questions, notices and the text of each InstallResult
  kGroupButtons = 8,
};

// Group 7. A failed run's InstallResult n is shown with text (7, n).
enum MessageText : int {
  kTextTitle = 0,              // the caption of every message box and of the background window
  kTextBrowseTitle = 1,        // the folder browser's title
  kTextCheckingSpace = 4,      // shown while the space check runs
  kTextInvalidFolder = 5,      // also the text of InstallResult 5
  kTextCreateFolder = 6,       // question: create the missing install folder?
  kTextOverwriteReadOnly = 7,  // question: overwrite write-protected files?
  kTextNotEnoughSpace = 11,    // question when space is short; also the text of InstallResult 11
  kTextCancelInstall = 13,     // question when the install run is cancelled
  kTextCancelWizard = 14,      // question when the wizard is cancelled before the install
  kTextNotCompleted = 15,      // notice after a cancel; also the text of InstallResult 15
  kTextInsertDisk = 28,        // "%d": the number of the disk to insert
  kTextExistingIsNewer = 29,   // question, "%s": the target path
  kTextExistingLanguage = 30,  // question, "%s": the target path
  kTextInvalidData = 31,       // notice for a cut-short file; also the text of InstallResult 31
  kTextDataError = 32,         // question, "%s": the target path
};

// Group 8.
enum ButtonText : int {
  kButtonBack = 0,
  kButtonNext = 1,
  kButtonCancel = 2,  // also the restart dialog's second button
  kButtonStart = 3,   // the confirmation page's Next
  kButtonOk = 4,
  kButtonStop = 5,  // the progress page's Cancel
  kButtonRestart = 6,
};

// Group 5 (the progress page).
enum ProgressText : int {
  kProgressShowsFile = 2,  // when not empty, the page shows the file being installed
};

}  // namespace kestrin
