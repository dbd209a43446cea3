#include "builder/theme.h"

#include <stdexcept>
#include <string>

#include "archive/bytes.h"
#include "archive/writer.h"

namespace kestrin::builder {

namespace {

// Window classes by template kind (1 would be a plain STATIC; every text here is a rich text box).
constexpr uint16_t kEdit = 2, kPushButton = 3, kCheckBox = 4, kRadio = 5, kProgress = 12, kRich = 15;

// Window styles.
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000,
                   WS_VSCROLL = 0x00200000;
constexpr uint32_t ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1, BS_AUTOCHECKBOX = 0x3, BS_AUTORADIOBUTTON = 0x9;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x200;
constexpr uint32_t kVisibleChild = WS_CHILD | WS_VISIBLE;

// A text that looks like a label: read-only, no border, takes no focus (no inputLook).
constexpr uint32_t kLabelText = kVisibleChild | ES_MULTILINE | ES_READONLY;
// A scrolling text the user reads: border, scroll bar, focus (inputLook).
constexpr uint32_t kReadingText = kVisibleChild | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
constexpr uint32_t kInputLook = 0x1;

constexpr uint32_t kWhite = 0x00FFFFFF, kDefault = 0xFFFFFFFF;

// A coordinate measured from the near edge (left, top) or from the far edge (right, bottom) of the
// parent, so one table fits every wizard size.
struct Edge {
  int32_t value;
  bool fromFar;
};
constexpr Edge N(int32_t v) { return {v, false}; }
constexpr Edge F(int32_t v) { return {v, true}; }

struct Control {
  uint16_t kind, id;
  uint32_t style, exStyle, flags;
  Edge left, top, right, bottom;
};

struct Page {
  int kind;
  bool exterior;  // side image, no header (first and last page)
  std::vector<Control> controls;
};

// Interior pages: a white header with title, subtitle and emblem, an etched line, and a white page
// above the button bar in the system colour, as current Windows wizards look.
const std::vector<Control> kHeaderControls = {
    {kRich, 1046, kLabelText, 0, 0, N(20), N(9), F(72), N(27)},   // title
    {kRich, 1047, kLabelText, 0, 0, N(36), N(28), F(72), N(56)},  // subtitle
};

// The pages, by kind. Texts 1000-1003 receive strings (kind, 2) to (kind, 5).
const std::vector<Page> kPages = {
    {0,
     true,
     {
         {kRich, 1000, kLabelText, 0, 0, N(20), N(20), F(20), N(84)},
         {kRich, 1001, kLabelText, 0, 0, N(20), N(90), F(20), N(190)},
         {kRich, 1002, kLabelText, 0, 0, N(20), N(196), F(20), N(250)},
         {kRich, 1003, kLabelText, 0, 0, N(20), N(256), F(20), F(10)},
     }},
    {1,
     false,
     {
         // No 1001: string (1, 3) doubles as the Next caption, so the information text is 1002.
         {kRich, 1000, kLabelText, 0, 0, N(36), N(10), F(36), N(42)},
         {kRich, 1002, kReadingText, WS_EX_CLIENTEDGE, kInputLook, N(36), N(46), F(36), F(40)},
         {kRich, 1003, kLabelText, 0, 0, N(36), F(34), F(36), F(8)},
     }},
    {2,
     false,
     {
         {kRich, 1000, kLabelText, 0, 0, N(36), N(10), F(36), N(42)},
         {kRich, 1001, kReadingText, WS_EX_CLIENTEDGE, kInputLook, N(36), N(46), F(36), F(54)},
         {kRadio, 1002, kVisibleChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 0, N(36), F(50), F(36), F(32)},
         {kRadio, 1003, kVisibleChild | BS_AUTORADIOBUTTON, 0, 0, N(36), F(28), F(36), F(10)},
     }},
    {3,
     false,
     {
         {kRich, 1000, kLabelText, 0, 0, N(36), N(12), F(36), N(58)},
         {kEdit, 1004, kVisibleChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0, N(36), N(64), F(80), N(86)},
         {kPushButton, 1005, kVisibleChild | WS_TABSTOP, 0, 0, F(72), N(63), F(36), N(87)},
         {kRich, 1001, kLabelText, 0, 0, N(36), N(96), F(36), N(118)},
         {kRich, 1002, kLabelText, 0, 0, N(36), N(120), F(36), N(142)},
         {kRich, 1003, kLabelText, 0, 0, N(36), N(146), F(36), N(168)},
         {kRich, 1017, kLabelText, 0, 0, N(36), F(52), N(200), F(34)},
         {kRich, 1016, kLabelText, 0, 0, N(204), F(52), N(320), F(34)},
         {kRich, 1018, kLabelText, 0, 0, N(36), F(30), N(200), F(12)},
         {kRich, 1019, kLabelText, 0, 0, N(204), F(30), N(320), F(12)},
     }},
    {4,
     false,
     {
         {kRich, 1000, kLabelText, 0, 0, N(36), N(12), F(36), N(50)},
         {kRich, 1001, kLabelText, 0, 0, N(36), N(56), F(36), N(124)},
         {kRich, 1002, kLabelText, 0, 0, N(36), N(130), F(36), N(172)},
         {kRich, 1003, kLabelText, 0, 0, N(36), N(178), F(36), F(8)},
     }},
    {5,
     false,
     {
         {kRich, 1000, kLabelText, 0, 0, N(36), N(40), N(96), N(58)},
         {kRich, 1008, kLabelText, 0, 0, N(96), N(40), F(36), N(58)},
         {kProgress, 1009, kVisibleChild, 0, 0, N(36), N(64), F(36), N(82)},
         {kRich, 1010, kLabelText, 0, 0, N(36), N(88), F(36), N(106)},
     }},
    {6,
     true,
     {
         // On failure 1000 grows over 1001 and 1002; the check box 1015 may move up to 1014.
         {kRich, 1000, kLabelText, 0, 0, N(20), N(20), F(20), N(124)},
         {kRich, 1001, kLabelText, 0, 0, N(20), N(130), F(20), N(162)},
         {kPushButton, 1014, kVisibleChild | WS_TABSTOP, 0, 0, N(20), N(168), N(200), N(191)},
         {kCheckBox, 1015, kVisibleChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, N(20), N(198), F(20), N(216)},
         {kRich, 1002, kLabelText, 0, 0, N(20), N(222), F(20), N(258)},
         {kRich, 1003, kLabelText, 0, 0, N(20), N(264), F(20), F(10)},
     }},
};

// Back, Next (the default button) and Cancel at the right of the bar.
const std::vector<Control> kButtons = {
    {kPushButton, 1045, kVisibleChild | WS_TABSTOP, 0, 0, F(246), N(12), F(171), N(35)},
    {kPushButton, 1, kVisibleChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, F(171), N(12), F(96), N(35)},
    {kPushButton, 2, kVisibleChild | WS_TABSTOP, 0, 0, F(86), N(12), F(11), N(35)},
};

// PageTemplate flags.
constexpr uint32_t kSideLine = 0x010, kHeaderLine = 0x100, kHeaderImageCentredY = 0x200, kHeaderImageRight = 0x800;
constexpr uint32_t kButtonBarLine = 0x1, kThemedControls = 0x2;

using writer::Put16;
using writer::Put32;

int32_t Resolve(Edge e, int32_t extent) { return e.fromFar ? extent - e.value : e.value; }

void PutControl(Bytes& b, const Control& c, int32_t width, int32_t height) {
  int32_t l = Resolve(c.left, width), t = Resolve(c.top, height), r = Resolve(c.right, width),
          bottom = Resolve(c.bottom, height);
  if (l < 0 || t < 0 || r <= l || bottom <= t || r > width || bottom > height)
    throw std::runtime_error("the wizard is too small for its page layout (control " + std::to_string(c.id) + ")");
  Put16(b, c.kind);
  Put16(b, c.id);
  Put32(b, c.style);
  Put32(b, c.exStyle);
  Put32(b, c.flags);
  Put32(b, static_cast<uint32_t>(l));
  Put32(b, static_cast<uint32_t>(t));
  Put32(b, static_cast<uint32_t>(r));
  Put32(b, static_cast<uint32_t>(bottom));
}

Bytes BuildPage(const Page& p, const ThemeInput& in) {
  int32_t side = p.exterior ? kSideWidth : 0;
  int32_t header = p.exterior ? 0 : kHeaderHeight;
  int32_t pageWidth = in.wizardWidth - side, pageHeight = in.wizardHeight - kButtonBarHeight - header;
  const std::vector<Control> none;
  const std::vector<Control>& headerControls = p.exterior ? none : kHeaderControls;
  Bytes b;
  uint32_t flags = 0;
  if (p.exterior)
    flags |= kSideLine;
  else
    flags |= kHeaderLine | kHeaderImageCentredY | kHeaderImageRight;
  Put32(b, flags);
  Put32(b, kWhite);    // pageColor
  Put32(b, kDefault);  // textColor
  Put32(b, kDefault);  // inputColor
  Put32(b, static_cast<uint32_t>(side));
  Put32(b, kWhite);  // sideColor
  Put32(b, p.exterior ? in.sideImage : 0);
  Put32(b, static_cast<uint32_t>(header));
  Put32(b, kWhite);    // headerColor
  Put32(b, kDefault);  // headerTextColor
  Put32(b, p.exterior ? 0 : in.headerImage);
  Put16(b, static_cast<uint16_t>(p.controls.size()));
  Put16(b, static_cast<uint16_t>(headerControls.size()));
  Put32(b, 56);
  Put32(b, static_cast<uint32_t>(56 + 32 * p.controls.size()));
  for (const Control& c : p.controls) PutControl(b, c, pageWidth, pageHeight);
  for (const Control& c : headerControls) PutControl(b, c, in.wizardWidth - side, header);
  return b;
}

}  // namespace

Theme BuildTheme(const ThemeInput& in) {
  Theme t;
  for (const Page& p : kPages) t.pageTemplates[static_cast<size_t>(p.kind)] = BuildPage(p, in);
  for (const Control& c : kButtons) {
    Bytes b;
    PutControl(b, c, in.wizardWidth, kButtonBarHeight);
    t.buttonTemplates.push_back(b);
  }
  t.buttonBarHeight = kButtonBarHeight;
  t.buttonBarColor = kDefault;
  t.frameFlags = kButtonBarLine | kThemedControls;
  return t;
}

}  // namespace kestrin::builder
