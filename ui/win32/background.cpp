// The background window: the program's top-level window while the wizard is shown, full-screen with
// its gradient, image and title, or a small captioned window around the wizard frame. It answers the
// single-instance query and turns Close into the wizard's Cancel.
#include <windows.h>

#include "archive/records.h"
#include "archive/state.h"
#include "engine/messages.h"
#include "ui/markup.h"
#include "ui/templates.h"
#include "ui/win32/wizard_windows.h"
#include "ui/wizard.h"
#include "ui/wizard_run.h"

namespace kestrin {

using namespace win32ui;

namespace {

const char kClassName[] = "KestrinClass";
constexpr UINT kInstanceQuery = WM_APP + 1;
constexpr uint32_t kFullScreen = 0x2, kGradient = 0x4, kStartMaximized = 0x8, kFramed = 0x10, kStretch = 0x20,
                   kTile = 0x40, kCentreX = 0x100, kRight = 0x200, kCentreY = 0x1000, kBottom = 0x2000;

// Each entry picks one of the eight colours FillBackground samples for a band, so it must stay
// within 0 to 7.
const uint8_t kDither[8][8] = {
    {0, 3, 1, 4, 2, 5, 3, 6}, {7, 4, 6, 3, 5, 2, 4, 1}, {2, 5, 3, 6, 4, 7, 5, 0}, {1, 6, 0, 5, 7, 4, 6, 3},
    {4, 7, 5, 0, 6, 1, 7, 2}, {3, 0, 2, 7, 1, 6, 0, 5}, {6, 1, 7, 2, 0, 3, 1, 4}, {5, 2, 4, 1, 3, 0, 2, 7},
};

uint32_t WindowFlags() { return SettingsField(settings::kWindowFlags); }

// Channel by channel: s + (e - s) * t^2 / h^2, kept in 8 bits.
COLORREF GradientAt(int t, int h) {
  COLORREF s = SettingsField(settings::kBackgroundColor), e = SettingsField(settings::kGradientEndColor);
  COLORREF out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int32_t a = (s >> shift) & 0xFF, b = (e >> shift) & 0xFF;
    // The square makes the colour change slowly at the top and faster towards the bottom: from 0
    // to 200 over 100 rows, row 50 gets 200 * 2500 / 10000 = 50, not 100. The 64-bit product is
    // needed because 255 * t * t passes the range of a signed 32-bit number from about row 2900
    // on.
    int64_t v = a + static_cast<int64_t>(b - a) * t * t / (static_cast<int64_t>(h) * h);
    out |= static_cast<COLORREF>(static_cast<uint8_t>(v)) << shift;
  }
  return out;
}

bool PaletteDisplay(HDC dc) { return ::GetDeviceCaps(dc, PLANES) * ::GetDeviceCaps(dc, BITSPIXEL) <= 8; }

void FillBackground(HDC dc, const RECT& client, const RECT& update, bool paletteDisplay) {
  if (!(WindowFlags() & kGradient)) {
    HBRUSH b = ::CreateSolidBrush(SettingsField(settings::kBackgroundColor));
    ::FillRect(dc, &update, b);
    ::DeleteObject(b);
    return;
  }
  int h = client.bottom - client.top;
  // GradientAt divides by h squared, so an empty client area must stop here.
  if (h <= 0) return;
  // Here solid rows are drawn, and only around the update area; a new brush is made only when the
  // colour changes, since neighbouring rows often share one.
  if (paletteDisplay || state.isNT4) {
    HBRUSH brush = nullptr;
    COLORREF last = 0;
    for (int t = update.top; t <= update.bottom; ++t) {
      COLORREF c = GradientAt(t - client.top, h);
      if (!brush || c != last) {
        if (brush) ::DeleteObject(brush);
        brush = ::CreateSolidBrush(c);
        last = c;
      }
      RECT row = {update.left, t, update.right, t + 1};
      ::FillRect(dc, &row, brush);
    }
    if (brush) ::DeleteObject(brush);
    return;
  }
  for (int y = 0; y < h; y += 8) {
    COLORREF colors[8];
    // Samples the gradient at this band and the seven below it, so that the dither pattern blends
    // neighbouring bands: for y = 16 the rows 16, 24 and so on to 72. Samples past the bottom stay
    // at h, the end colour.
    for (int i = 0; i < 8; ++i) colors[i] = GradientAt(y + 8 * i < h ? y + 8 * i : h, h);
    // 40 bytes of header and 8 * 8 * 3 = 192 of pixels; a row is 24 bytes, already a multiple of
    // four, so it needs no padding.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 232);
    if (!block) return;
    uint8_t* p = static_cast<uint8_t*>(::GlobalLock(block));
    BITMAPINFOHEADER* bh = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bh->biSize = 40;
    bh->biWidth = 8;
    bh->biHeight = 8;
    bh->biPlanes = 1;
    bh->biBitCount = 24;
    bh->biSizeImage = 192;
    for (int k = 0; k < 64; ++k) {
      COLORREF c = colors[kDither[k / 8][k % 8]];
      uint8_t* px = p + 40 + 3 * k;
      px[0] = GetBValue(c);
      px[1] = GetGValue(c);
      px[2] = GetRValue(c);
    }
    ::GlobalUnlock(block);
    HBRUSH brush = ::CreateDIBPatternBrush(block, DIB_RGB_COLORS);
    RECT band = {client.left, client.top + y, client.right, client.top + y + 8};
    if (brush) {
      ::FillRect(dc, &band, brush);
      ::DeleteObject(brush);
    }
    ::GlobalFree(block);
  }
}

// Tiling wins over stretching, and stretching over the placement flags. Image sizes are scaled by
// Px, so tiles also grow with the screen's dpi.
void DrawBackgroundImage(HDC dc, const uint8_t* image, const RECT& client) {
  int w = Px(lei32(image + packed_image::kWidth)), h = Px(lei32(image + packed_image::kHeight));
  if (h < 0) h = -h;
  uint32_t flags = WindowFlags();
  if (flags & kTile) {
    for (int y = client.top; y < client.bottom; y += h)
      for (int x = client.left; x < client.right; x += w) DrawPackedImage(dc, image, x, y, w, h);
    return;
  }
  if (flags & kStretch) {
    DrawPackedImage(dc, image, client.left, client.top, client.right - client.left, client.bottom - client.top);
    return;
  }
  int x = client.left, y = client.top;
  // Later tests win, so the right edge overrides the centre: 200 pixels in a client 1000 wide
  // start at 400 when centred and at 800 when kRight is set.
  if (flags & kCentreX) x = (client.right - w - client.left) / 2;
  if (flags & kRight) x = client.right - w;
  if (flags & kCentreY) y = (client.bottom - client.top - h) / 2;
  if (flags & kBottom) y = client.bottom - h;
  DrawPackedImage(dc, image, x, y, w, h);
}

// titleStyle holds the shadow's colour at 0, the title's colour at 4, the right-alignment switch
// at 8 and a LOGFONTA from 12 on.
void DrawBackgroundTitle(HDC dc) {
  if (!state.backgroundTitle || !state.backgroundTitle[0] || !state.titleStyle) return;
  const uint8_t* style = state.titleStyle;
  LOGFONTA font;
  ::CopyMemory(&font, style + 12, sizeof font);
  // The font record is copied as raw bytes, so the face name is given its end here before GDI
  // reads it.
  font.lfFaceName[LF_FACESIZE - 1] = 0;
  font.lfHeight = Px(font.lfHeight);
  HFONT f = ::CreateFontIndirectA(&font);
  HGDIOBJ old = f ? ::SelectObject(dc, f) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  UINT format = DT_NOPREFIX | DT_NOCLIP | (le32(style + 8) ? DT_RIGHT : 0);
  int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  const char* text = reinterpret_cast<const char*>(state.backgroundTitle);
  // The shadow is drawn first, four pixels lower, so that the title covers it.
  RECT shadow = {14, 14, sw - 14, sh - 14}, title = {10, 10, sw - 14, sh - 14};
  ::SetTextColor(dc, le32(style));
  ::DrawTextA(dc, text, -1, &shadow, format);
  ::SetTextColor(dc, le32(style + 4));
  ::DrawTextA(dc, text, -1, &title, format);
  if (old) ::SelectObject(dc, old);
  if (f) ::DeleteObject(f);
}

// Draws into a memory bitmap and copies the update area in one step to avoid flicker; when the
// bitmap cannot be had, it draws straight to the window. Background, image and title must keep
// this order, since each covers the one before.
void PaintBackground(HWND window) {
  RECT client;
  ::GetClientRect(window, &client);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window, &ps);
  if (!dc) {
    ::EndPaint(window, &ps);
    return;
  }
  // The packed image header starts 14 bytes in, after the space of a bitmap file header.
  const uint8_t* image = state.backgroundImage ? state.backgroundImage + 14 : nullptr;
  bool paletteDisplay = PaletteDisplay(dc);
  HPALETTE palette = nullptr, oldPalette = nullptr;
  if (paletteDisplay) {
    // An 8-bit image brings its own palette; for other images, or when that palette cannot be
    // made, the halftone palette serves.
    if (image && le16(image + packed_image::kBitCount) == 8) palette = PaletteFromImage(dc, image);
    if (!palette) palette = ::CreateHalftonePalette(dc);
    if (palette) {
      oldPalette = ::SelectPalette(dc, palette, FALSE);
      ::RealizePalette(dc);
    }
  }
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = memory ? ::CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
  HDC target = dc;
  HGDIOBJ oldBitmap = nullptr;
  if (memory && bitmap) {
    oldBitmap = ::SelectObject(memory, bitmap);
    target = memory;
  }
  FillBackground(target, client, ps.rcPaint, paletteDisplay);
  if (image) DrawBackgroundImage(target, image, client);
  DrawBackgroundTitle(target);
  if (target == memory) {
    ::BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
             ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    ::SelectObject(memory, oldBitmap);
  }
  if (bitmap) ::DeleteObject(bitmap);
  if (memory) ::DeleteDC(memory);
  if (palette) {
    ::SelectPalette(dc, oldPalette, TRUE);
    ::DeleteObject(palette);
  }
  ::EndPaint(window, &ps);
}

LRESULT CALLBACK BackgroundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      if ((WindowFlags() & kFullScreen) && !::IsIconic(window)) {
        PaintBackground(window);
        if (ui.frame) ::RedrawWindow(ui.frame, nullptr, nullptr, RDW_FRAME);
        return 0;
      }
      break;
    case WM_ACTIVATEAPP:
      if (ui.frame) ::PostMessageA(ui.frame, WM_NCACTIVATE, wParam, 0);
      break;
    case WM_SYSCOMMAND: {
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing.
      WPARAM command = wParam & 0xFFF0;
      if (command == SC_MAXIMIZE || command == SC_RESTORE) {
        if (ui.frame) ::ShowWindow(ui.frame, SW_SHOWNORMAL);
      } else if (command == SC_CLOSE) {
        // Close is posted as the Cancel button's command, so its enabled state and its question
        // apply; returning 0 keeps DefWindowProc from destroying the window.
        if (ui.bar)
          ::PostMessageA(ui.bar, WM_COMMAND, kIdCancel, 0);
        else
          state.pageResult = kPageResultEnd;
        return 0;
      }
      break;
    }
    case kInstanceQuery:
      if (wParam == 1 && lParam == 2) return static_cast<LRESULT>(state.moduleHash);
      break;
    // The quit message ends the drain loop of CloseBackgroundWindow, and PumpMessages takes it as
    // the end of the wizard.
    case WM_NCDESTROY:
      ::PostQuitMessage(0);
      break;
    case WM_TIMER:
      return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool RegisterBackgroundClass() {
  WNDCLASSA c = {};
  // The gradient depends on the window's height, so a change of size must repaint all of it, not
  // just the new strip.
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = BackgroundWindowProc;
  c.hInstance = Instance();
  c.hIcon = ::LoadIconA(Instance(), MAKEINTRESOURCEA(800));
  c.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  // A null brush keeps Windows from erasing the window before WM_PAINT, which would show as
  // flicker.
  c.hbrBackground = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  c.lpszClassName = kClassName;
  return ::RegisterClassA(&c) != 0;
}

bool CreateBackgroundWindow() {
  // Templates, images and texts are checked once, before any window trusts them.
  if (!WizardRecordsValid()) {
    const char* notice = LookupString(7, 31);
    if (*notice) ShowMessage(notice, kMessageNotice);
    return false;
  }
  HDC screen = ::GetDC(nullptr);
  // Must be set before the first use of Px, below and in the frame; without a screen context 96
  // leaves sizes unscaled.
  ui.dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (ui.dpi <= 0) ui.dpi = 96;
  if (screen) ::ReleaseDC(nullptr, screen);

  uint32_t flags = WindowFlags();
  DWORD style;
  int x = 0, y = 0, w = state.screenWidth, h = state.screenHeight;
  int resource;
  if (flags & kFullScreen) {
    style = (flags & kFramed) ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN : WS_POPUP | WS_CLIPCHILDREN;
    if (flags & kStartMaximized) style |= WS_MAXIMIZE;
    resource = 113;
  } else {
    style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r = {0, 0, Px(lei32(state.settings + settings::kWizardWidth)),
              Px(lei32(state.settings + settings::kWizardHeight))};
    ::AdjustWindowRectEx(&r, style, FALSE, 0);
    int dx = state.screenWidth - (r.right - r.left), dy = state.screenHeight - (r.bottom - r.top);
    x = dx >= 0 ? r.left + dx / 2 : r.left;
    y = dy >= 0 ? r.top + dy / 2 : r.top;
    w = r.right - r.left;
    h = r.bottom - r.top;
    resource = 112;
  }
  ui.background =
      ::CreateWindowExA(0, kClassName, LookupString(7, 0), style, x, y, w, h, nullptr, nullptr, Instance(), nullptr);
  if (!ui.background) return false;
  state.backgroundWindow = reinterpret_cast<Window>(ui.background);
  // The frame's dialog procedure reads ui.background and sets ui.frame while this call runs, so
  // the background must exist and be stored first.
  HWND frame = ::CreateDialogParamA(Instance(), MAKEINTRESOURCEA(resource), ui.background, FrameDialogProc, 0);
  if (!frame) {
    ::DestroyWindow(ui.background);
    // The quit message of its destruction is not for anyone.
    MSG msg;
    ::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    ui.background = nullptr;
    state.backgroundWindow = nullptr;
    return false;
  }
  ::ShowWindow(ui.background, SW_SHOWNORMAL);
  ::UpdateWindow(ui.background);
  return true;
}

void HideBackgroundWindow() {
  if (ui.background) ::ShowWindow(ui.background, SW_HIDE);
}

void CloseBackgroundWindow(bool drainMessages) {
  if (!ui.background) return;
  ::DestroyWindow(ui.background);
  // The loop delivers what is still queued and ends at the quit message that WM_NCDESTROY posted;
  // without the loop that message stays in the queue.
  if (drainMessages) {
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  ui.background = nullptr;
  ui.frame = nullptr;
}

void ReleaseMarkupLinks() { ClearLinks(); }

namespace win32ui {

Windows ui;

// Scales a size given for 96 dpi, rounded to the nearest pixel: 100 becomes 125 at 120 dpi. Until
// ui.dpi is set, it counts as 96.
int Px(int32_t value) { return ::MulDiv(value, ui.dpi ? ui.dpi : 96, 96); }

HINSTANCE Instance() { return ::GetModuleHandleA(nullptr); }

uint32_t SettingsField(uint32_t offset) { return state.settings ? le32(state.settings + offset) : 0; }

const uint8_t* CurrentTemplate() { return PageTemplateOf(wizard.currentPageKind); }

// Opaque text output of no characters fills the rectangle in the background colour, which spares a
// brush; the context keeps that colour afterwards.
void FillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF color) {
  RECT r = {x, y, x + width, y + height};
  ::SetBkColor(dc, color);
  ::ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
}

// Scaled to the given size; a copy at the image's own size is made 1:1.
void DrawPackedImage(HDC dc, const uint8_t* image, int x, int y, int width, int height) {
  int iw = lei32(image + packed_image::kWidth), ih = lei32(image + packed_image::kHeight);
  if (ih < 0) ih = -ih;
  int oldMode = 0;
  bool scaled = width != iw || height != ih;
  if (scaled) {
    oldMode = ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
  }
  ::StretchDIBits(dc, x, y, width, height, 0, 0, iw, ih, image + ImageBitsOffset(image),
                  reinterpret_cast<const BITMAPINFO*>(image), DIB_RGB_COLORS, SRCCOPY);
  if (scaled) {
    if (oldMode) ::SetStretchBltMode(dc, oldMode);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
  }
}

// The caller owns the palette and deletes it once it is selected out. Null comes back for an image
// that is not 8-bit or when memory runs out.
HPALETTE PaletteFromImage(HDC dc, const uint8_t* image) {
  if (le16(image + packed_image::kBitCount) != 8) return nullptr;
  LOGPALETTE* lp = static_cast<LOGPALETTE*>(AllocateZeroed(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY)));
  if (!lp) return nullptr;
  lp->palVersion = 0x300;
  lp->palNumEntries = 256;
  uint32_t used = le32(image + packed_image::kClrUsed);
  // A colour count of 0 stands for the full 256 of an 8-bit image.
  uint32_t entries = used ? used : 256;
  const uint8_t* table = image + packed_image::kHeaderSize;
  for (uint32_t i = 0; i < 256; ++i) {
    // Entries past a short colour table stay black.
    if (i < entries) {
      // The image's colour table is blue, green, red, unused, while PALETTEENTRY starts with red.
      lp->palPalEntry[i].peBlue = table[4 * i];
      lp->palPalEntry[i].peGreen = table[4 * i + 1];
      lp->palPalEntry[i].peRed = table[4 * i + 2];
    }
    lp->palPalEntry[i].peFlags = (i < 10 || i >= 246) ? PC_NOCOLLAPSE : 0;
  }
  // On a real 256-colour display the first and last ten entries are the system's static colours;
  // taking them over leaves the image 236 of its own.
  if ((::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) && ::GetDeviceCaps(dc, BITSPIXEL) == 8) {
    ::GetSystemPaletteEntries(dc, 0, 10, lp->palPalEntry);
    ::GetSystemPaletteEntries(dc, 246, 10, lp->palPalEntry + 246);
  }
  HPALETTE p = ::CreatePalette(lp);
  FreeBlock(lp);
  return p;
}

}  // namespace win32ui

}  // namespace kestrin
