// The wizard's logic: page kinds, control ids, page results, the page sequence with its buttons, and
// the wait loop that drives the install run between messages.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

enum PageKind : int {
  kPageWelcome = 0,
  kPageInformation = 1,
  kPageAgreement = 2,
  kPageDirectory = 3,
  kPageConfirmation = 4,
  kPageProgress = 5,
  kPageCompletion = 6,
  kPageKindCount = 10,
  kNoPageKind = -1,
};
constexpr uint8_t kSequenceEnd = 0xFF;
constexpr uint16_t kNoPreviewPage = 0xFFFF;

// pageResult: the one channel from buttons, pages and the install run to the page loop.

// Control ids with a fixed role.
enum ControlId : int {
  kIdNext = 1,
  kIdCancel = 2,
  kIdBack = 1045,
  kIdTitle = 1046,
  kIdSubtitle = 1047,
  kIdText0 = 1000,
  kIdText1 = 1001,
  kIdText2 = 1002,
  kIdText3 = 1003,
  kIdAccept = 1002,
  kIdDecline = 1003,
  kIdFolderEdit = 1004,
  kIdBrowse = 1005,
  kIdNeededSpace = 1016,
  kIdNeededLabel = 1017,
  kIdAvailableLabel = 1018,
  kIdAvailableSpace = 1019,
  kIdCurrentFile = 1008,
  kIdProgressBar = 1009,
  kIdPercent = 1010,
  kIdFinishAction = 1014,
  kIdFinishOption = 1015,
};

// buttonMask bits.
enum ButtonBit : uint32_t { kBackEnabled = 0x1, kNextEnabled = 0x2, kCancelEnabled = 0x4, kCancelEndsWizard = 0x100 };

struct WizardState {
  int32_t currentPageKind;
  int32_t sequencePosition;
  uint32_t buttonMask;
  bool progressPageOpen;
  uint32_t lastPercent;
  uint32_t lastFileTick;
};
extern WizardState wizard;

// The buttons a page of this kind enables when it opens (agreement: no Next; progress: Cancel only;
// completion: Cancel, which ends the wizard without a question).
uint32_t PageMaskOf(int kind);
// The mask a page's buttons get: 0x100 in a page preview, never Back on the first page.
uint32_t PageButtonMask(uint32_t pageMask);
// "<b>title</b>" unless the title starts with "<"; cut to capacity.
void HeaderTitle(char* out, uint32_t capacity, const char* title);
// The background window's caption in windowed mode with pageTitleInCaption: caption + " - " + title.
void CaptionWithTitle(char* out, uint32_t capacity, const char* caption, const char* title);

// Walks the current part's page sequence through view.showPage.
void RunWizardSequence();
// From the finishing step: the page of this kind is shown next.
void JumpToPageKind(int kind);
// The page's wait loop: messages, and one install step per turn while a run is active.
int32_t WaitForPageResult();

// The page template of kind, or null when the archive has none or it does not fit its record.
const uint8_t* PageTemplateOf(int kind);
// False when a page or button template, or an image of the BitmapSet, lies outside its record.
bool WizardRecordsValid();
// The packed image n (from 1) of the BitmapSet, checked against the record; null when there is none.
const uint8_t* BitmapSetImage(uint32_t n);
// Start of the pixel bits of a packed image; 0 when the header is not usable.
uint32_t ImageBitsOffset(const uint8_t* image);

}  // namespace kestrin
