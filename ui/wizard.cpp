#include "ui/wizard.h"

#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "paths/text.h"
#include "ui/templates.h"
#include "ui/view.h"

namespace kestrin {

WizardState wizard = {kNoPageKind, 0, 0, false, 0, 0};
View view;

namespace {

bool Fits(uint32_t offset, uint64_t length, uint32_t size) { return offset <= size && length <= size - offset; }

// count ControlTemplates at offset inside a block of size bytes.
bool ControlsFit(uint32_t offset, int64_t count, uint32_t size) {
  if (count <= 0) return true;
  return Fits(offset, static_cast<uint64_t>(count) * control_template::kSize, size);
}

bool TemplateFits(const uint8_t* t, uint32_t room) {
  using namespace page_template;
  if (room < kHeadSize) return false;
  return ControlsFit(field(t, kControlsOffset), le16(t + kControlCount), room) &&
         ControlsFit(field(t, kHeaderControlsOffset), le16(t + kHeaderControlCount), room);
}

// A packed image of size bytes: its 40-byte header, colour table and bits inside it. Run-length
// images are bounded by their stated size; the system's decoder reads no further.
bool ImageFits(const uint8_t* image, uint32_t size) {
  using namespace packed_image;
  if (size < kHeaderSize || le32(image) != kHeaderSize) return false;
  int32_t width = lei32(image + kWidth), height = lei32(image + kHeight);
  uint32_t bits = le16(image + kBitCount), compression = le32(image + kCompression);
  if (width <= 0 || width > 16384 || height == 0 || height > 16384 || height < -16384) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (le32(image + kClrUsed) > 256) return false;
  uint32_t start = ImageBitsOffset(image);
  if (compression == kRle8 || compression == kRle4) {
    uint32_t stated = le32(image + kSizeImage);
    return bits == (compression == kRle8 ? 8u : 4u) && height > 0 && stated > 0 && Fits(start, stated, size);
  }
  if (compression != 0) return false;
  uint64_t row = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  return Fits(start, row * rows, size);
}

// The number of a page template's image must name an image the BitmapSet has.
bool ImageNumberValid(uint32_t n) { return n == 0 || BitmapSetImage(n) != nullptr; }

}  // namespace

uint32_t ImageBitsOffset(const uint8_t* image) {
  using namespace packed_image;
  uint32_t used = le32(image + kClrUsed);
  uint32_t bits = le16(image + kBitCount);
  if (used) return kHeaderSize + 4 * (used > 256 ? 256 : used);
  return kHeaderSize + (bits <= 8 ? 4u << bits : 0);
}

const uint8_t* BitmapSetImage(uint32_t n) {
  const uint8_t* set = state.bitmapSet;
  uint32_t size = state.bitmapSetSize;
  if (n == 0 || !set || size < 4) return nullptr;
  uint32_t count = le32(set);
  if (n > count || !Fits(4, uint64_t{4} * count + 4, size)) return nullptr;
  uint32_t offset = le32(set + 4 * n);
  if (offset == 0 || offset >= size || !ImageFits(set + offset, size - offset)) return nullptr;
  return set + offset;
}

const uint8_t* PageTemplateOf(int kind) {
  if (kind < 0 || kind >= kPageKindCount || !state.settings) return nullptr;
  const uint8_t* t = state.pageTemplates[kind];
  if (!t) return nullptr;
  uint32_t offset = static_cast<uint32_t>(t - state.settings);
  if (offset >= state.settingsSize || !TemplateFits(t, state.settingsSize - offset)) return nullptr;
  return t;
}

bool WizardRecordsValid() {
  if (!state.settings) return false;
  const uint8_t* s = state.settings;
  if (!ControlsFit(le32(s + settings::kButtonTemplatesOffset), lei32(s + settings::kButtonCount), state.settingsSize))
    return false;
  for (int kind = 0; kind < kPageKindCount; ++kind) {
    if (!state.pageTemplates[kind]) continue;
    const uint8_t* t = PageTemplateOf(kind);
    if (!t) return false;
    if (!ImageNumberValid(page_template::field(t, page_template::kSideImage)) ||
        !ImageNumberValid(page_template::field(t, page_template::kHeaderImage)))
      return false;
  }
  if (state.bitmapSet) {
    if (state.bitmapSetSize < 4) return false;
    uint32_t count = le32(state.bitmapSet);
    if (!Fits(4, uint64_t{4} * count, state.bitmapSetSize)) return false;
    for (uint32_t n = 1; n <= count; ++n)
      if (le32(state.bitmapSet + 4 * n) != 0 && !BitmapSetImage(n)) return false;
  }
  // A BMP file: a 14-byte file header, then a packed image.
  if (state.backgroundImage &&
      (state.backgroundImageSize < 14 || !ImageFits(state.backgroundImage + 14, state.backgroundImageSize - 14)))
    return false;
  if (state.titleStyle && state.titleStyleSize < 72) return false;
  if (state.backgroundTitle) {
    uint32_t i = 0;
    while (i < state.backgroundTitleSize && state.backgroundTitle[i]) ++i;
    if (i >= state.backgroundTitleSize) return false;
  }
  return true;
}

uint32_t PageMaskOf(int kind) {
  switch (kind) {
    case kPageAgreement:
      return kBackEnabled | kCancelEnabled;
    case kPageProgress:
      return kCancelEnabled;
    case kPageCompletion:
      return kCancelEnabled | kCancelEndsWizard;
    default:
      return kBackEnabled | kNextEnabled | kCancelEnabled;
  }
}

uint32_t PageButtonMask(uint32_t pageMask) {
  uint32_t mask = pageMask;
  if (state.previewPage != kNoPreviewPage) mask |= kCancelEndsWizard;
  if (wizard.sequencePosition == 0) mask &= ~kBackEnabled;
  return mask;
}

void HeaderTitle(char* out, uint32_t capacity, const char* title) {
  if (title[0] == '<') {
    CopyText(out, title, capacity);
    return;
  }
  CopyText(out, "<b>", capacity);
  pathtext::AppendText(out, title, capacity);
  pathtext::AppendText(out, "</b>", capacity);
}

void CaptionWithTitle(char* out, uint32_t capacity, const char* caption, const char* title) {
  CopyText(out, caption, capacity);
  pathtext::AppendText(out, " - ", capacity);
  pathtext::AppendText(out, title, capacity);
}

namespace {

uint8_t SequenceEntry(int position) {
  if (!state.currentPartRecord || position < 0 || position >= static_cast<int>(part::kPageSequenceSize))
    return kSequenceEnd;
  return part::pageSequence(state.currentPartRecord)[position];
}

// A kind the wizard can show: one of the seven pages, with a template that fits its record.
uint32_t WizardOptions() { return state.currentPartRecord ? part::wizardOptions(state.currentPartRecord) : 0; }

bool Showable(int kind) { return kind >= kPageWelcome && kind <= kPageCompletion && PageTemplateOf(kind); }

}  // namespace

void JumpToPageKind(int kind) {
  for (int i = 0; i < static_cast<int>(part::kPageSequenceSize); ++i) {
    uint8_t entry = SequenceEntry(i);
    if (entry == kSequenceEnd) return;
    if (entry == kind) {
      wizard.sequencePosition = i - 1;
      state.pageResult = kPageResultForward;
      return;
    }
  }
}

void RunWizardSequence() {
  wizard.sequencePosition = 0;
  bool preview = state.previewPage != kNoPreviewPage;
  int32_t direction = kPageResultForward;
  for (;;) {
    int kind = preview ? state.previewPage : SequenceEntry(wizard.sequencePosition);
    if (!preview && kind == kSequenceEnd) break;
    wizard.currentPageKind = kind;
    int32_t result;
    if (Showable(kind)) {
      result = view.showPage(kind);
    } else {
      // A kind without a page or a usable template is passed over the way the user was going; at
      // the start of the sequence that is forward.
      if (preview) break;
      result = direction == kPageResultBack && wizard.sequencePosition > 0 ? kPageResultBack : kPageResultForward;
    }
    if (preview) return;
    if (result == kPageResultForward) {
      direction = kPageResultForward;
      ++wizard.sequencePosition;
      uint8_t next = SequenceEntry(wizard.sequencePosition);
      if (next == kSequenceEnd) break;
      if (next == kPageCompletion && kind != kPageProgress && (WizardOptions() & part::kInstallBeforeEndPage) &&
          state.installResult == 0) {
        // The run's finishing step points the wizard at the entry before the completion page, as
        // it would for a progress page; without one that entry is a page already passed, so the
        // completion page is kept as the next page.
        int32_t position = wizard.sequencePosition;
        RunInstall();
        wizard.sequencePosition = position;
        state.pageResult = kPageResultOpen;
      }
      if (SequenceEntry(wizard.sequencePosition) == kPageCompletion && (WizardOptions() & part::kSkipEndPage) &&
          state.installResult == 0)
        break;
    } else if (result == kPageResultBack) {
      direction = kPageResultBack;
      if (wizard.sequencePosition > 0) --wizard.sequencePosition;
    } else {
      break;
    }
  }
  wizard.currentPageKind = kNoPageKind;
}

int32_t WaitForPageResult() {
  bool redrawn = false;
  uint32_t lastPump = TickCount();
  bool first = true;
  while (state.pageResult == kPageResultOpen) {
    // During a run, waiting messages are handled as often as a person could notice (every 10 ms),
    // not after each of ten thousand small files: every look into the queue costs a system call.
    uint32_t now = TickCount();
    if (!state.runActive || first || now - lastPump >= 10) {
      view.pumpMessages(!state.runActive);
      lastPump = now;
      first = false;
    }
    if (state.pageResult != kPageResultOpen) break;
    if (state.runActive) {
      if (!redrawn) {
        view.redrawPage();
        redrawn = true;
      }
      // A Cancel confirmed while the step read its data has ended the run already; the finishing
      // step would send the wizard on to the completion page instead of ending it.
      if (InstallNextItem() == 0 && state.pageResult == kPageResultOpen) FinishPart();
    }
  }
  return state.pageResult;
}

}  // namespace kestrin
