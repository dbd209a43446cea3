// The wizard frame with its header and side panels and its button bar, the controls made from the
// archive's templates, rich text boxes and their mark-up, and the page loop with its message pump.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include "archive/archive.h"
#include "archive/records.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "engine/messages.h"
#include "integration/launch.h"
#include "paths/paths.h"
#include "ui/markup.h"
#include "ui/pages.h"
#include "ui/templates.h"
#include "ui/view.h"
#include "ui/win32/wizard_windows.h"
#include "ui/wizard.h"
#include "ui/wizard_run.h"

namespace kestrin {

using namespace win32ui;

namespace {

using namespace page_template;

// Without a template the answer is kDefaultColor, so this is for colour fields; sizes go through
// TemplateInt, which then gives 0.
uint32_t TemplateField(uint32_t offset) {
  const uint8_t* t = CurrentTemplate();
  return t ? field(t, offset) : kDefaultColor;
}
int32_t TemplateInt(uint32_t offset) {
  const uint8_t* t = CurrentTemplate();
  return t ? ifield(t, offset) : 0;
}
int WizardWidth() { return Px(static_cast<int32_t>(SettingsField(settings::kWizardWidth))); }
int WizardHeight() { return Px(static_cast<int32_t>(SettingsField(settings::kWizardHeight))); }
int ButtonBarHeight() { return Px(static_cast<int32_t>(SettingsField(settings::kButtonBarHeight))); }

COLORREF OrSystem(uint32_t color, int systemColor) {
  return color == kDefaultColor ? ::GetSysColor(systemColor) : color;
}
// The slot owns its brush: the old one is deleted here, so a copy of the handle must not be kept.
// Passing null just frees it.
void ReplaceBrush(HBRUSH* brush, HBRUSH next) {
  if (*brush) ::DeleteObject(*brush);
  *brush = next;
}

// With a length, only that many leading characters are compared: RichEdit20A cut to 8 becomes
// RichEdit and matches the older class as well.
bool ClassIs(HWND w, const char* name, int length) {
  char cls[64];
  int n = ::GetClassNameA(w, cls, sizeof cls);
  if (n <= 0) return false;
  if (length > 0 && n > length) cls[length] = 0;
  return SameTextNoCase(cls, name);
}
bool IsRichText(HWND w) { return ClassIs(w, "RichEdit20A", 0) || ClassIs(w, "RICHEDIT", 0); }

// Colours a dialog's static controls and itself; null for the default handling.
INT_PTR ColorControl(WPARAM dc, uint32_t text, uint32_t back, HBRUSH brush) {
  // Zero leaves the message to the system's colours. As soon as one colour is set, the brush is
  // returned; callers build it from the system colour when back is the default, so the two fit.
  if (text == kDefaultColor && back == kDefaultColor) return 0;
  if (text != kDefaultColor) ::SetTextColor(reinterpret_cast<HDC>(dc), text);
  if (back != kDefaultColor) ::SetBkColor(reinterpret_cast<HDC>(dc), back);
  return reinterpret_cast<INT_PTR>(brush);
}
bool IsColorMessage(UINT m) {
  return m == WM_CTLCOLORMSGBOX || m == WM_CTLCOLORBTN || m == WM_CTLCOLORDLG || m == WM_CTLCOLORSTATIC;
}

int ImageWidth(const uint8_t* image) { return Px(lei32(image + packed_image::kWidth)); }
int ImageHeight(const uint8_t* image) {
  int h = lei32(image + packed_image::kHeight);
  return Px(h < 0 ? -h : h);
}

void DrawPanelDecor(HDC dc, const uint8_t* image, const RECT* imageRect, const RECT* line, uint32_t color,
                    bool border) {
  COLORREF shadow, light;
  if (color == kDefaultColor) {
    shadow = ::GetSysColor(COLOR_BTNSHADOW);
    light = ::GetSysColor(COLOR_BTNHIGHLIGHT);
  } else {
    // Half of each channel gives the shadow, so 200, 100, 50 becomes 100, 50, 25, and white gives
    // the light edge.
    shadow = RGB(GetRValue(color) / 2, GetGValue(color) / 2, GetBValue(color) / 2);
    light = 0x00FFFFFF;
  }
  HPALETTE palette = nullptr, old = nullptr;
  if (image) {
    uint32_t bits = le16(image + packed_image::kBitCount);
    if (bits <= 8 && ::GetDeviceCaps(dc, PLANES) * ::GetDeviceCaps(dc, BITSPIXEL) <= 8) {
      palette = bits == 8 ? PaletteFromImage(dc, image) : ::CreateHalftonePalette(dc);
      if (palette) {
        old = ::SelectPalette(dc, palette, FALSE);
        ::RealizePalette(dc);
      }
    }
    const RECT& r = *imageRect;
    DrawPackedImage(dc, image, r.left, r.top, ImageWidth(image), ImageHeight(image));
    if (border) {
      // Dark at the top and left, light at the bottom and right, which makes the image look
      // sunken. Each dark strip stops one pixel short so that the light ones own the corners.
      FillSolidRect(dc, r.left, r.top, r.right - r.left - 1, 1, shadow);
      FillSolidRect(dc, r.left, r.top, 1, r.bottom - r.top - 1, shadow);
      FillSolidRect(dc, r.left, r.bottom - 1, r.right - r.left, 1, light);
      FillSolidRect(dc, r.right - 1, r.top, 1, r.bottom - r.top, light);
    }
  }
  if (line) {
    const RECT& l = *line;
    // The line's direction is told by its width alone: two pixels wide is upright, anything else
    // lies flat. Callers therefore pass lines exactly two pixels thick.
    if (l.right == l.left + 2) {
      FillSolidRect(dc, l.left, l.top, 1, l.bottom - l.top, shadow);
      FillSolidRect(dc, l.right - 1, l.top, 1, l.bottom - l.top, light);
    } else {
      FillSolidRect(dc, l.left, l.top, l.right - l.left, 1, shadow);
      FillSolidRect(dc, l.left, l.bottom - 1, l.right - l.left, 1, light);
    }
  }
  if (palette) {
    ::SelectPalette(dc, old, TRUE);
    ::DeleteObject(palette);
  }
}

void PaintHeader(HWND panel) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(panel, &ps);
  const uint8_t* t = CurrentTemplate();
  if (dc && t) {
    RECT client;
    ::GetClientRect(panel, &client);
    uint32_t flags = field(t, kPageFlags);
    RECT line = client;
    line.top = line.bottom - 2;
    const RECT* linePtr = (flags & kHeaderLine) ? &line : nullptr;
    const uint8_t* image = BitmapSetImage(field(t, kHeaderImage));
    if (image) {
      int iw = ImageWidth(image), ih = ImageHeight(image), x = 0, y = 0;
      if (flags & kHeaderImageCentredY) {
        // The gap above a centred image is also its gap to the side: 40 pixels in a header of 60
        // give y = 10 and x = 10. An image taller than the panel keeps x at 0.
        y = (client.bottom - ih - client.top) / 2;
        if (y > 0) x = y;
      }
      if (flags & kHeaderImageRight) x = client.right - iw - x - client.left;
      RECT r = {x, y, x + iw, y + ih};
      DrawPanelDecor(dc, image, &r, linePtr, field(t, kHeaderColor), flags & kHeaderImageBorder);
    } else if (linePtr) {
      DrawPanelDecor(dc, nullptr, nullptr, linePtr, field(t, kHeaderColor), false);
    }
  }
  ::EndPaint(panel, &ps);
}

void PaintSide(HWND panel) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(panel, &ps);
  const uint8_t* t = CurrentTemplate();
  if (dc && t) {
    RECT client;
    ::GetClientRect(panel, &client);
    uint32_t flags = field(t, kPageFlags);
    RECT line = client;
    line.left = line.right - 2;
    const RECT* linePtr = (flags & kSideLine) ? &line : nullptr;
    const uint8_t* image = BitmapSetImage(field(t, kSideImage));
    if (image) {
      int iw = ImageWidth(image), ih = ImageHeight(image);
      // The border follows this rectangle, so it is cut to the panel to keep the lower and right
      // edges in view; the image itself is drawn in full size.
      RECT r = {0, 0, iw < client.right ? iw : client.right, ih < client.bottom ? ih : client.bottom};
      if (flags & kSideImageCentred) {
        int x = (client.right - iw) / 2, y = (client.bottom - ih) / 2;
        r = {x, y, x + iw, y + ih};
      }
      DrawPanelDecor(dc, image, &r, linePtr, field(t, kSideColor), flags & kSideImageBorder);
    } else if (linePtr) {
      DrawPanelDecor(dc, nullptr, nullptr, linePtr, field(t, kSideColor), false);
    }
  }
  ::EndPaint(panel, &ps);
}

INT_PTR CALLBACK HeaderPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::ShowWindow(panel, SW_HIDE);
    return TRUE;
  }
  if (message == WM_PAINT) {
    PaintHeader(panel);
    return TRUE;
  }
  if (IsColorMessage(message)) {
    if (!CurrentTemplate()) return FALSE;
    return ColorControl(wParam, TemplateField(kHeaderTextColor), TemplateField(kHeaderColor), ui.header_brush);
  }
  if (message == WM_NCDESTROY) {
    ReplaceBrush(&ui.header_brush, nullptr);
    ui.header = nullptr;
  }
  return CommonNotify(panel, message, wParam, lParam);
}

INT_PTR CALLBACK SidePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::ShowWindow(panel, SW_HIDE);
    return TRUE;
  }
  if (message == WM_PAINT) {
    PaintSide(panel);
    return TRUE;
  }
  if (IsColorMessage(message)) {
    if (!CurrentTemplate()) return FALSE;
    return ColorControl(wParam, kDefaultColor, TemplateField(kSideColor), ui.side_brush);
  }
  if (message == WM_NCDESTROY) {
    ReplaceBrush(&ui.side_brush, nullptr);
    ui.side = nullptr;
  }
  return CommonNotify(panel, message, wParam, lParam);
}

INT_PTR CALLBACK ButtonBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
  uint32_t color = SettingsField(settings::kButtonBarColor);
  switch (message) {
    case WM_INITDIALOG: {
      ui.bar = bar;
      ui.bar_brush = ::CreateSolidBrush(OrSystem(color, COLOR_BTNFACE));
      CreateControls(bar, static_cast<int32_t>(SettingsField(settings::kButtonCount)),
                     state.settings + SettingsField(settings::kButtonTemplatesOffset), color, kDefaultColor);
      ui.next = ::GetDlgItem(bar, kIdNext);
      ui.cancel = ::GetDlgItem(bar, kIdCancel);
      RenderItem(bar, kIdBack, LookupString(8, 0));
      RenderItem(bar, kIdNext, LookupString(8, 1));
      RenderItem(bar, kIdCancel, LookupString(8, 2));
      ::SetWindowPos(bar, nullptr, 0, WizardHeight() - ButtonBarHeight(), WizardWidth(), ButtonBarHeight(),
                     SWP_NOZORDER);
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(bar, &ps);
      if (dc && (SettingsField(settings::kFrameFlags) & 0x1)) {
        RECT client;
        ::GetClientRect(bar, &client);
        RECT line = {client.left, client.top, client.right, client.top + 2};
        DrawPanelDecor(dc, nullptr, nullptr, &line, color, false);
      }
      ::EndPaint(bar, &ps);
      return TRUE;
    }
    case WM_COMMAND: {
      // The open page sees each command first, and a non-zero answer, as KeepPage gives, means
      // that it dealt with it and the bar does nothing more. The command has to be sent, not
      // posted, to get that answer.
      if (ui.page && ::SendMessageA(ui.page, WM_COMMAND, wParam, lParam) != 0) return TRUE;
      int id = LOWORD(wParam);
      // A command from the keyboard or another window counts only while its button is enabled.
      if (id == kIdNext && (wizard.buttonMask & kNextEnabled)) state.pageResult = kPageResultForward;
      if (id == kIdBack && (wizard.buttonMask & kBackEnabled)) state.pageResult = kPageResultBack;
      if (id == kIdCancel && (wizard.buttonMask & kCancelEnabled)) {
        // Cancel on a page flagged kCancelEndsWizard closes without a question; otherwise Confirm
        // has to agree first, and the install is then marked incomplete.
        if (wizard.buttonMask & kCancelEndsWizard) {
          state.pageResult = kPageResultEnd;
        } else if (Confirm(14, 15)) {
          state.pageResult = kPageResultEnd;
          state.installIncomplete = true;
        }
      }
      return TRUE;
    }
    case WM_NCDESTROY:
      ReplaceBrush(&ui.bar_brush, nullptr);
      ui.bar = ui.next = ui.cancel = nullptr;
      break;
  }
  if (IsColorMessage(message)) return ColorControl(wParam, kDefaultColor, color, ui.bar_brush);
  return CommonNotify(bar, message, wParam, lParam);
}

void PlaceFrame(HWND frame) {
  int x = 0, y = 0, w = WizardWidth(), h = WizardHeight();
  // 0x2 is the flag background.cpp calls kFullScreen. Only then is the frame sized with a caption
  // and borders and centred; otherwise it fills the inside of the small background window from 0,
  // 0.
  if (SettingsField(settings::kWindowFlags) & 0x2) {
    RECT bg;
    ::GetWindowRect(ui.background, &bg);
    int bw = bg.right - bg.left, bh = bg.bottom - bg.top;
    RECT r = {0, 0, w, h};
    ::AdjustWindowRectEx(&r, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, FALSE, 0);
    w = r.right - r.left;
    h = r.bottom - r.top;
    x = state.screenWidth / 2 - w / 2;
    y = state.screenHeight / 2 - h / 2;
    // Centred on the screen, but kept within the background's far edge and not below 0: on a
    // screen 1024 wide a 500-pixel frame wants x = 262, and a background 600 wide limits it to
    // 100.
    x = (x < bw - w ? x : bw - w) < 0 ? 0 : (x < bw - w ? x : bw - w);
    y = (y < bh - h ? y : bh - h) < 0 ? 0 : (y < bh - h ? y : bh - h);
  }
  ::SetWindowPos(frame, nullptr, x, y, w, h, SWP_NOZORDER);
}

// ---- Page loop ------------------------------------------------------------------------------------

void PumpMessages(bool wait) {
  MSG msg;
  // wait blocks for the first message only; after that the queue is emptied without blocking and
  // control returns to the caller. With wait false and an empty queue nothing is read at all.
  for (;;) {
    if (!wait && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    // 0 is the quit message and -1 a failure; both end the wizard, so a destroyed background
    // cannot leave a page waiting.
    if (::GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      state.pageResult = kPageResultEnd;
      wait = false;
    } else {
      // The handles are read again for every message, as the one before may have destroyed or made
      // a window. IsDialogMessageA gives Tab, Enter and Escape their meaning in whichever dialog
      // the message belongs to.
      HWND dialogs[5] = {ui.frame, ui.page, ui.bar, ui.header, ui.side};
      bool taken = false;
      for (HWND d : dialogs)
        if (d && ::IsDialogMessageA(d, &msg)) {
          taken = true;
          break;
        }
      // IsDialogMessageA has already dispatched a message it took; a second dispatch would handle
      // the key or click twice.
      if (!taken) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
      if (state.pageResult != kPageResultOpen) wait = false;
    }
    if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    wait = false;
  }
}

int ShowPage(int kind) {
  const uint8_t* t = PageTemplateOf(kind);
  if (!t || !ui.frame) return kPageResultEnd;
  // Set before any panel is touched: the panels' paint and colour handlers and the page's own
  // setup find their template through currentPageKind.
  wizard.currentPageKind = kind;
  ReplaceBrush(&ui.header_brush, nullptr);
  if (ui.header) DestroyChildren(ui.header);
  int side = Px(ifield(t, kSideWidth)), headerHeight = Px(ifield(t, kHeaderHeight));
  if (ui.header) {
    if (headerHeight != 0) {
      uint32_t color = field(t, kHeaderColor);
      // The brush has to exist before UpdateWindow paints the controls, which ask for it in
      // WM_CTLCOLORSTATIC.
      ui.header_brush = ::CreateSolidBrush(OrSystem(color, COLOR_BTNFACE));
      CreateControls(ui.header, le16(t + kHeaderControlCount), t + field(t, kHeaderControlsOffset), color,
                     kDefaultColor);
      char title[1024];
      HeaderTitle(title, sizeof title, LookupString(kind, 0));
      RenderItem(ui.header, kIdTitle, title);
      RenderItem(ui.header, kIdSubtitle, LookupString(kind, 1));
      ::SetWindowPos(ui.header, nullptr, side, 0, WizardWidth() - side, headerHeight, SWP_NOZORDER);
      ::ShowWindow(ui.header, SW_SHOW);
      ::UpdateWindow(ui.header);
    } else {
      ::ShowWindow(ui.header, SW_HIDE);
    }
  }
  ReplaceBrush(&ui.side_brush, nullptr);
  if (ui.side) {
    if (side != 0) {
      ui.side_brush = ::CreateSolidBrush(OrSystem(field(t, kSideColor), COLOR_BTNFACE));
      ::SetWindowPos(ui.side, nullptr, 0, 0, side, WizardHeight() - ButtonBarHeight(), SWP_NOZORDER);
      ::ShowWindow(ui.side, SW_SHOW);
      ::UpdateWindow(ui.side);
    } else {
      ::ShowWindow(ui.side, SW_HIDE);
    }
  }
  if (ui.header && ::IsWindowVisible(ui.header)) ::InvalidateRect(ui.header, nullptr, TRUE);
  if (ui.side && ::IsWindowVisible(ui.side)) ::InvalidateRect(ui.side, nullptr, TRUE);
  // Reset before the page is created, not after: a result set while the page is being made would
  // otherwise be wiped out.
  state.pageResult = kPageResultOpen;
  HWND page = ::CreateDialogParamA(Instance(), MAKEINTRESOURCEA(112), ui.frame, PageProcOf(kind), 0);
  if (!page) return kPageResultEnd;
  int32_t result = WaitForPageResult();
  ::DestroyWindow(page);
  // kPageResultOpen is never returned: a wait that ended without a result counts as the end of the
  // wizard.
  return result == kPageResultOpen ? kPageResultEnd : result;
}

void RenderOnPage(int id, const char* text) {
  if (ui.page) RenderItem(ui.page, id, text);
}

void SetProgressBar(uint32_t percent) {
  if (ui.progressBar) ::SendMessageA(ui.progressBar, PBM_SETPOS, percent, 0);
}

void RedrawPage() {
  // Without RDW_INVALIDATE only areas already waiting for a paint are drawn, but at once instead
  // of when the queue runs empty.
  if (ui.page) ::RedrawWindow(ui.page, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void PumpWithoutWaiting() { PumpMessages(false); }

// ---- Rich text --------------------------------------------------------------------------------

LRESULT CALLBACK RichTextProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = reinterpret_cast<WNDPROC>(::GetWindowLongA(box, GWL_USERDATA));
  // Messages could arrive between the two SetWindowLongA calls of CreateControls, when this
  // procedure is in place but the previous one is not stored yet.
  if (!previous) return 0;
  // CreateControls sets ENM_SELCHANGE on boxes that only show text; refusing the focus keeps the
  // caret out of them.
  if (message == WM_SETFOCUS && (::SendMessageA(box, EM_GETEVENTMASK, 0, 0) & ENM_SELCHANGE)) return 0;
  if ((message == WM_PAINT || message == WM_ERASEBKGND) && !::IsWindowEnabled(box)) {
    // Painted as enabled, so that a text that takes no clicks keeps its colours. The style bit is
    // changed directly: EnableWindow would ask for another paint.
    LONG style = ::GetWindowLongA(box, GWL_STYLE);
    ::SetWindowLongA(box, GWL_STYLE, style & ~WS_DISABLED);
    LRESULT r = ::CallWindowProcA(previous, box, message, wParam, lParam);
    ::SetWindowLongA(box, GWL_STYLE, style);
    if (message == WM_PAINT) ::ValidateRect(box, nullptr);
    return r;
  }
  return ::CallWindowProcA(previous, box, message, wParam, lParam);
}

void OpenClickedLink(HWND box, const ENLINK* link) {
  // Rich edit reports other mouse messages over a link as well; only the release of the left
  // button counts as a click.
  if (link->msg != WM_LBUTTONUP) return;
  if (const char* target = FindLink(reinterpret_cast<Window>(box), static_cast<uint32_t>(link->chrg.cpMin))) {
    OpenLink(target);
    return;
  }
  // A link the rich edit found by itself (an address in the text): the text under the click.
  char document[500];
  document[0] = 0;
  CHARRANGE range = link->chrg;
  // Leaves room for the closing zero in the 500-byte buffer: a link of 600 characters is cut to
  // its first 499.
  if (range.cpMax - range.cpMin > 499) range.cpMax = range.cpMin + 499;
  TEXTRANGEA tr = {range, document};
  if (range.cpMax > range.cpMin) ::SendMessageA(box, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
  document[499] = 0;
  if (document[0]) OpenLink(document);
}

}  // namespace

// ---- Shared by the pages ----------------------------------------------------------------------

namespace win32ui {

void CreateControls(HWND parent, int32_t count, const uint8_t* templates, uint32_t pageColor, uint32_t inputColor) {
  using namespace control_template;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* c = templates + i * kSize;
    uint16_t kind = le16(c + kKind);
    const char* cls = nullptr;
    if (kind == kStatic) cls = "STATIC";
    if (kind == kEdit) cls = "EDIT";
    if (kind >= kButtonFirst && kind <= kButtonLast) cls = "BUTTON";
    if (kind == kProgress) cls = "msctls_progress32";
    if (kind == kRichText) cls = state.richEdit20 ? "RichEdit20A" : "RICHEDIT";
    if (!cls) continue;
    int left = Px(lei32(c + kLeft)), top = Px(lei32(c + kTop));
    // Both edges are scaled and then subtracted, so controls that touch in the template still
    // touch: at 120 dpi 10 to 20 becomes 13 to 25, a width of 12, while scaling the width itself
    // would give 13.
    int width = Px(lei32(c + kRight)) - left, height = Px(lei32(c + kBottom)) - top;
    HWND w = ::CreateWindowExA(le32(c + kExStyle), cls, "", le32(c + kStyle), left, top, width, height, parent,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(le16(c + kId))), Instance(), nullptr);
    if (!w) continue;
    if (ui.font) ::SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(ui.font), FALSE);
    // Only rich text boxes go on: they are subclassed with RichTextProc, and the procedure it
    // replaces is kept in the window's user data, from where RichTextProc calls it.
    if (kind != kRichText) continue;
    ::SetWindowLongA(w, GWL_USERDATA, ::SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG>(RichTextProc)));
    bool inputLook = le32(c + kFlags) & kInputLook;
    // An input box without a colour in the template keeps kDefaultColor, and with it the control's
    // normal window colour; a display box takes the page's colour so that it looks like plain text
    // on the page.
    uint32_t back = inputLook ? inputColor : (pageColor == kDefaultColor ? ::GetSysColor(COLOR_BTNFACE) : pageColor);
    if (back != kDefaultColor) ::SendMessageA(w, EM_SETBKGNDCOLOR, 0, back);
    LPARAM mask = 0;
    if (state.richEdit20) {
      ::SendMessageA(w, EM_AUTOURLDETECT, TRUE, 0);
      mask = ENM_LINK;
    }
    if (!inputLook) mask |= ENM_SELCHANGE;
    ::SendMessageA(w, EM_SETEVENTMASK, 0, mask);
  }
}

void DestroyChildren(HWND window) {
  while (HWND child = ::GetWindow(window, GW_CHILD)) ::DestroyWindow(child);
}

void SetButtons(uint32_t mask) {
  // Kept even without a bar, because ButtonBarProc tests this mask, not the windows, when a
  // command arrives.
  wizard.buttonMask = mask;
  if (!ui.bar) return;
  ::EnableWindow(::GetDlgItem(ui.bar, kIdBack), (mask & kBackEnabled) != 0);
  ::EnableWindow(ui.next, (mask & kNextEnabled) != 0);
  ::EnableWindow(ui.cancel, (mask & kCancelEnabled) != 0);
}

void SetButtonCaption(int button, int index) {
  int id = button == 1 ? kIdBack : button == 2 ? kIdNext : button == 4 ? kIdCancel : 0;
  if (id && ui.bar) RenderItem(ui.bar, id, LookupString(8, index));
}

// For a page's command handler to return: a dialog procedure's TRUE only says handled, while the 1
// stored in DWL_MSGRESULT is what ButtonBarProc gets back from SendMessageA.
BOOL KeepPage(HWND page) {
  ::SetWindowLongA(page, DWL_MSGRESULT, 1);
  return TRUE;
}

INT_PTR CommonNotify(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NOTIFY) return FALSE;
  const NMHDR* n = reinterpret_cast<const NMHDR*>(lParam);
  if (!n || !n->hwndFrom || (n->code != EN_SELCHANGE && n->code != EN_LINK)) return FALSE;
  if (!ClassIs(n->hwndFrom, "RichEdit", 8)) return FALSE;
  // A selection in a display box is taken back at once and hidden, so its text looks like a label.
  if (n->code == EN_SELCHANGE) {
    ::SendMessageA(n->hwndFrom, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    ::SendMessageA(n->hwndFrom, EM_HIDESELECTION, TRUE, 0);
  } else {
    OpenClickedLink(n->hwndFrom, reinterpret_cast<const ENLINK*>(lParam));
  }
  return FALSE;
}

// Sets the plain text first, then formats it by selecting each run's characters, so runs must
// count in the plain text and not in the mark-up. Controls other than rich text get only the plain
// text.
void RenderMarkup(HWND control, const char* text) {
  if (!control) return;
  ParsedMarkup parsed;
  if (!ParseMarkup(text, &parsed)) {
    ::SetWindowTextA(control, text);  // without its work block the text is shown as it stands
    return;
  }
  ::SetWindowTextA(control, parsed.plain);
  if (!IsRichText(control)) {
    ReleaseMarkup(&parsed);
    return;
  }
  uint32_t color = kDefaultColor;
  HWND parent = ::GetParent(control);
  if (CurrentTemplate()) {
    if (parent == ui.header) color = TemplateField(kHeaderTextColor);
    if (parent == ui.page) color = TemplateField(kTextColor);
  }
  if (parsed.runCount > 0 || color != kDefaultColor) {
    LRESULT mask = ::SendMessageA(control, EM_GETEVENTMASK, 0, 0);
    // Each EM_EXSETSEL below would send EN_SELCHANGE, and CommonNotify would drop the selection
    // before the format reaches it; the bit is put back after the last run.
    if (mask & ENM_SELCHANGE) ::SendMessageA(control, EM_SETEVENTMASK, 0, mask & ~ENM_SELCHANGE);
    CHARFORMATA f;
    CHARRANGE all = {0, 0x7FFFFFFF};
    // The template's colour goes over the whole text first, so that colour tags applied after it
    // win.
    if (color != kDefaultColor) {
      ::ZeroMemory(&f, sizeof f);
      f.cbSize = sizeof f;
      f.dwMask = CFM_COLOR;
      f.crTextColor = color;
      ::SendMessageA(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
      ::SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
    }
    for (uint32_t i = 0; i < parsed.runCount; ++i) {
      const MarkupRun& run = parsed.runs[i];
      CHARRANGE range = {static_cast<LONG>(run.start), static_cast<LONG>(run.end)};
      ::SendMessageA(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
      ::ZeroMemory(&f, sizeof f);
      f.cbSize = sizeof f;
      f.dwMask = MarkupMask(run.tag);
      if (f.dwMask == kMaskColor) {
        f.crTextColor = MarkupColor(run.tag);
      } else if (f.dwMask == kMaskSize) {
        // yHeight counts twentieths of a point: 12 points give 240. The cap of 1600 points keeps
        // the product at 32000.
        f.yHeight = static_cast<LONG>((run.fontSize > 1600 ? 1600 : run.fontSize) * 20);
      } else {
        // For bold, italic, underline and strike-out the mask bit and the effect bit have the same
        // value, so one number both selects and switches on.
        f.dwEffects = f.dwMask;
      }
      ::SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
    }
    if (mask & ENM_SELCHANGE) ::SendMessageA(control, EM_SETEVENTMASK, 0, mask);
    ::SendMessageA(control, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  }
  if (parsed.linkCount > 0) {
    // The parsed block moves into the table, where OpenClickedLink looks targets up; the
    // ReleaseMarkup below then has nothing of it left to free. The box must be enabled, as a
    // disabled one gets no clicks.
    StoreLinks(reinterpret_cast<Window>(control), &parsed);
    ::EnableWindow(control, TRUE);
  } else {
    LONG style = ::GetWindowLongA(control, GWL_STYLE);
    // A read-only box with no link and none of these style bits is disabled, so it takes neither
    // focus nor clicks; RichTextProc still paints it in its normal colours.
    if ((style & ES_READONLY) && !(style & 0x003000C0)) ::EnableWindow(control, FALSE);
  }
  ReleaseMarkup(&parsed);
}

void RenderItem(HWND dialog, int id, const char* text) { RenderMarkup(::GetDlgItem(dialog, id), text); }

void InitPageCommon(HWND page, uint32_t buttonMask) {
  ui.page = page;
  // Window handles can be used again, so links of earlier windows must be gone before this page's
  // texts are rendered.
  ClearLinks();
  const char* caption = LookupString(7, 0);
  int kind = wizard.currentPageKind;
  const char* title = LookupString(kind, 0);
  ::SetWindowTextA(ui.background, caption);
  if (*title) {
    bool inCaption =
        state.currentPartRecord && (part::wizardOptions(state.currentPartRecord) & part::kPageTitleInCaption);
    // In full-screen the frame has a caption of its own for the title; otherwise the background's
    // caption is the one in use and gets both texts joined.
    if (SettingsField(settings::kWindowFlags) & 0x2) {
      ::SetWindowTextA(ui.frame, inCaption ? title : caption);
    } else if (inCaption) {
      char text[1024];
      CaptionWithTitle(text, sizeof text, caption, title);
      ::SetWindowTextA(ui.background, text);
    }
  }
  for (int i = 0; i < 4; ++i) RenderItem(page, kIdText0 + i, LookupString(kind, 2 + i));
  SetButtonCaption(1, 0);
  SetButtonCaption(2, 1);
  SetButtonCaption(4, 2);
  SetButtons(PageButtonMask(buttonMask));
}

INT_PTR CALLBACK PageCommonProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  const uint8_t* t = CurrentTemplate();
  switch (message) {
    case WM_INITDIALOG: {
      uint32_t pageColor = TemplateField(kPageColor), inputColor = TemplateField(kInputColor);
      ui.page_brush = ::CreateSolidBrush(OrSystem(pageColor, COLOR_BTNFACE));
      ui.input_brush = ::CreateSolidBrush(OrSystem(inputColor, COLOR_WINDOW));
      ui.page = page;
      if (t) CreateControls(page, le16(t + kControlCount), t + field(t, kControlsOffset), pageColor, inputColor);
      int side = Px(TemplateInt(kSideWidth)), header = Px(TemplateInt(kHeaderHeight));
      ::SetWindowPos(page, nullptr, side, header, WizardWidth() - side, WizardHeight() - ButtonBarHeight() - header,
                     SWP_NOZORDER);
      return TRUE;
    }
    // Edit boxes that can be typed in use the input colours; read-only and disabled ones arrive as
    // WM_CTLCOLORSTATIC and so take the page's.
    case WM_CTLCOLOREDIT:
      return ColorControl(wParam, TemplateField(kTextColor), TemplateField(kInputColor), ui.input_brush);
    case WM_NCDESTROY:
      ReplaceBrush(&ui.page_brush, nullptr);
      ReplaceBrush(&ui.input_brush, nullptr);
      // Cleared only when it is still this page's handle, so that a page opened since keeps its
      // own.
      if (ui.page == page) ui.page = nullptr;
      return FALSE;
  }
  if (IsColorMessage(message)) {
    if (!t) return FALSE;
    return ColorControl(wParam, TemplateField(kTextColor), TemplateField(kPageColor), ui.page_brush);
  }
  return CommonNotify(page, message, wParam, lParam);
}

void ApplyWizardFont(HWND dialog) {
  if (!dialog || !ui.font) return;
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
    ::SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(ui.font), FALSE);
}

INT_PTR CALLBACK FrameDialogProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      ui.frame = frame;
      state.wizardFrame = reinterpret_cast<Window>(frame);
      PlaceFrame(frame);
      LOGFONTA font;
      ::CopyMemory(&font, state.settings + settings::kWizardFont, sizeof font);
      font.lfFaceName[LF_FACESIZE - 1] = 0;
      font.lfHeight = Px(font.lfHeight);
      // The font must exist before the bar below is created, since CreateControls hands it to each
      // new control.
      ui.font = ::CreateFontIndirectA(&font);
      ui.header = ::CreateDialogParamA(Instance(), MAKEINTRESOURCEA(132), frame, HeaderPanelProc, 0);
      ui.side = ::CreateDialogParamA(Instance(), MAKEINTRESOURCEA(132), frame, SidePanelProc, 0);
      ::CreateDialogParamA(Instance(), MAKEINTRESOURCEA(112), frame, ButtonBarProc, 0);
      ::PostMessageA(frame, WM_NCACTIVATE, TRUE, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (ui.bar) ::PostMessageA(ui.bar, WM_COMMAND, wParam, lParam);
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) ::ShowWindow(ui.background, SW_MINIMIZE);
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // As with the background's Close, the bar's Cancel decides. TRUE keeps the dialog's
        // default handling from acting on the close as well.
        if (ui.bar) {
          ::PostMessageA(ui.bar, WM_COMMAND, kIdCancel, 0);
          ::SetWindowLongA(frame, DWL_MSGRESULT, 0);
          return TRUE;
        }
        state.pageResult = kPageResultEnd;
      }
      break;
    case WM_NCDESTROY:
      // By WM_NCDESTROY the child windows are gone, so no control still draws with the font.
      if (ui.font) ::DeleteObject(ui.font);
      ui.font = nullptr;
      ui.frame = nullptr;
      state.wizardFrame = nullptr;
      break;
  }
  return CommonNotify(frame, message, wParam, lParam);
}

}  // namespace win32ui

// ---- The run flow's steps -----------------------------------------------------------------------

void RunWizard() {
  // The view and the hooks must be filled before RunWizardSequence, which shows the pages through
  // them.
  view.showPage = ShowPage;
  view.renderText = RenderOnPage;
  view.setProgress = SetProgressBar;
  view.pumpMessages = PumpMessages;
  view.redrawPage = RedrawPage;
  progressHooks.reportProgress = ReportProgress;
  progressHooks.showCurrentFile = ShowCurrentFile;
  finishHooks.jumpToPageKind = JumpToPageKind;
  readerHooks.pumpMessages = PumpWithoutWaiting;
  RunWizardSequence();
  // Reads made after the wizard has ended must not pump messages through it.
  readerHooks.pumpMessages = nullptr;
}

int RunRestartDialog() {
  return static_cast<int>(::DialogBoxParamA(Instance(), MAKEINTRESOURCEA(131), state.silentMode ? nullptr : ui.frame,
                                            RestartDialogProc, 0));
}

}  // namespace kestrin
