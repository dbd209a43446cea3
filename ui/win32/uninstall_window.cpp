// The uninstaller's two windows (progress and questions), built from in-memory dialog templates so
// that the program carries no resources.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#undef MessageBox

#include "ui/uninstall_view.h"

namespace kestrin {

namespace {

// Shows a modeless progress window that the caller updates, and a modal question that returns the
// index of the chosen answer. Each dialog starts from a template without controls; its procedure
// creates and places the controls at WM_INITDIALOG, then sizes the dialog around them. AskChoice
// passes a Choice on its stack as the dialog parameter, and ChoiceProc keeps the address in
// DWLP_USER for later messages. ShowProgress belongs between OpenProgressWindow and
// CloseProgressWindow; the three share shownText, which serves one progress window at a time.
HWND W(Window w) { return reinterpret_cast<HWND>(w); }

// ---- Dialog templates --------------------------------------------------------------------------

// A template without controls (they are made at WM_INITDIALOG), in "MS Shell Dlg" 8 pt.
struct DialogTemplate {
  // The system wants templates on a DWORD boundary. BuildTemplate fills 26 words: 13 before the
  // face name, 12 letters and the final zero.
  alignas(4) WORD words[32];
};

void BuildTemplate(DialogTemplate* t, DWORD style, short cx, short cy) {
  static const char kFace[] = "MS Shell Dlg";
  WORD* w = t->words;
  // This style says that a point size and face name follow the title. It also makes WM_GETFONT
  // return that font, on which DialogFont relies.
  style |= DS_SETFONT;
  *w++ = LOWORD(style);
  *w++ = HIWORD(style);
  *w++ = 0;  // extended style
  *w++ = 0;
  *w++ = 0;  // no controls
  *w++ = 0;  // x, y, cx, cy
  *w++ = 0;
  *w++ = static_cast<WORD>(cx);
  *w++ = static_cast<WORD>(cy);
  *w++ = 0;  // no menu
  *w++ = 0;  // the dialog class
  *w++ = 0;  // empty title: set as ANSI text afterwards
  *w++ = 8;
  // Template strings are UTF-16 even for the ANSI dialog functions; widening each byte is enough
  // because the name is ASCII.
  for (const char* c = kFace; *c; ++c) *w++ = static_cast<WORD>(*c);
  *w = 0;
}

HFONT DialogFont(HWND dialog) { return reinterpret_cast<HFONT>(::SendMessageA(dialog, WM_GETFONT, 0, 0)); }

HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int id) {
  HWND h = ::CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), nullptr);
  // A new control does not inherit the dialog's font and would otherwise draw in the system font.
  if (h) ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont(parent)), 0);
  return h;
}

// Gives the dialog this client size and puts it in the middle of the screen (or of its owner).
void PlaceDialog(HWND dialog, int width, int height) {
  RECT r = {0, 0, width, height};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongA(dialog, GWL_EXSTYLE)));
  // The adjusted rectangle usually has negative left and top edges, so the outer size is the
  // difference of the edges.
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (!owner || !::GetWindowRect(owner, &area)) ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  ::SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Progress window ---------------------------------------------------------------------------

constexpr int kProgressText = 100, kProgressBar = 101;
constexpr int kProgressWidth = 360, kMargin = 12, kLine = 16, kBarHeight = 18;

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND text = Child(dialog, "STATIC", "", SS_LEFT | SS_NOPREFIX, kProgressText);
    HWND bar = Child(dialog, PROGRESS_CLASSA, "", 0, kProgressBar);
    ::MoveWindow(text, kMargin, kMargin, kProgressWidth - 2 * kMargin, kLine, FALSE);
    ::MoveWindow(bar, kMargin, kMargin + kLine + 8, kProgressWidth - 2 * kMargin, kBarHeight, FALSE);
    ::SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    PlaceDialog(dialog, kProgressWidth, 2 * kMargin + kLine + 8 + kBarHeight);
    return TRUE;
  }
  // Removal cannot stop half-way: the window has no close box, and closing it does nothing.
  if (message == WM_CLOSE) return TRUE;
  return FALSE;
}

// The pointer last given to ShowProgress, compared by address and not by content: new wording has
// to come at a different address to be shown.
const char* shownText;

// ---- Questions ---------------------------------------------------------------------------------

constexpr int kChoiceText = 100, kFirstButton = 110;
constexpr int kTextWidth = 360, kButtonHeight = 23, kButtonMinWidth = 75, kGap = 6;

// Borrows all its pointers from AskChoice's caller, which is enough because the dialog is modal.
// captions has four slots; a null or empty one gets no button, but the others keep their index.
struct Choice {
  const char* title;
  const char* text;
  const char* const* captions;
  int defaultChoice, cancelChoice;
};

// The size of text in the dialog's font: wrapped at width, or on one line when width is 0.
SIZE TextExtent(HWND dialog, const char* text, int width) {
  HDC dc = ::GetDC(dialog);
  // Measuring needs the font the controls will use, or the text could be cut off.
  HGDIOBJ old = ::SelectObject(dc, DialogFont(dialog));
  RECT r = {0, 0, width ? width : 1000, 0};
  ::DrawTextA(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | (width ? DT_WORDBREAK : DT_SINGLELINE));
  ::SelectObject(dc, old);
  ::ReleaseDC(dialog, dc);
  SIZE s = {r.right - r.left, r.bottom - r.top};
  return s;
}

bool HasButton(const Choice* c, int i) { return c->captions[i] && c->captions[i][0]; }

INT_PTR CALLBACK ChoiceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Still null for messages that arrive before WM_INITDIALOG, hence the check at WM_COMMAND.
  const Choice* c = reinterpret_cast<const Choice*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    c = reinterpret_cast<const Choice*>(lParam);
    ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    ::SetWindowTextA(dialog, c->title);
    SIZE text = TextExtent(dialog, c->text, kTextWidth);
    int widths[4] = {0, 0, 0, 0}, row = 0;
    for (int i = 0; i < 4; ++i) {
      if (!HasButton(c, i)) continue;
      widths[i] = TextExtent(dialog, c->captions[i], 0).cx + 24;
      if (widths[i] < kButtonMinWidth) widths[i] = kButtonMinWidth;
      // The gap is added only between buttons: captions 40 and 90 pixels wide give buttons of 75
      // (the minimum) and 114, and a row of 75 + 6 + 114 = 195.
      row += widths[i] + (row ? kGap : 0);
    }
    const int width = 2 * kMargin + (text.cx > row ? text.cx : row);
    const int buttonsTop = kMargin + text.cy + 2 * kMargin;
    HWND label = Child(dialog, "STATIC", c->text, SS_LEFT | SS_NOPREFIX, kChoiceText);
    ::MoveWindow(label, kMargin, kMargin, text.cx, text.cy, FALSE);
    // Aligns the row to the right margin: with text 300 wide and a row of 195, width is 324, x
    // starts at 117 and the last button ends at 312.
    int x = width - kMargin - row;
    HWND focus = nullptr;
    for (int i = 0; i < 4; ++i) {
      if (!HasButton(c, i)) continue;
      const bool isDefault = i == c->defaultChoice;
      HWND b = Child(dialog, "BUTTON", c->captions[i], WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                     kFirstButton + i);
      ::MoveWindow(b, x, buttonsTop, widths[i], kButtonHeight, FALSE);
      x += widths[i] + kGap;
      // The first button holds the focus until the default one replaces it, so a default without a
      // button still leaves a focus.
      if (isDefault || !focus) focus = b;
    }
    ::SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(kFirstButton + c->defaultChoice), 0);
    PlaceDialog(dialog, width, buttonsTop + kButtonHeight + kMargin);
    ::SetForegroundWindow(dialog);
    if (focus) ::SetFocus(focus);
    ::MessageBeep(MB_ICONQUESTION);
    return FALSE;  // the focus is set
  }
  if (message == WM_COMMAND && c) {
    const int id = LOWORD(wParam);
    // Checking the slot again keeps an id without a button from becoming an answer.
    if (id >= kFirstButton && id < kFirstButton + 4 && HasButton(c, id - kFirstButton)) {
      ::EndDialog(dialog, id - kFirstButton);
      return TRUE;
    }
    // Esc and the close box both arrive as this command through the default dialog handling.
    if (id == IDCANCEL) {
      ::EndDialog(dialog, c->cancelChoice);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

Window OpenProgressWindow(const char* title) {
  DialogTemplate t;
  // Without WS_VISIBLE the window stays hidden until its title is set. The size here is
  // provisional; PlaceDialog replaces it.
  BuildTemplate(&t, WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, 200, 50);
  HWND dialog = ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(&t),
                                             nullptr, ProgressProc, 0);
  // A null window is accepted by ShowProgress and CloseProgressWindow, so removal can go on
  // without a display.
  if (!dialog) return nullptr;
  ::SetWindowTextA(dialog, title);
  shownText = nullptr;
  ::ShowWindow(dialog, SW_SHOW);
  ::UpdateWindow(dialog);
  return reinterpret_cast<Window>(dialog);
}

void ShowProgress(Window w, const char* text, uint32_t done, uint32_t total) {
  if (!w) return;
  if (text != shownText) {
    ::SetDlgItemTextA(W(w), kProgressText, text);
    shownText = text;
  }
  // The product needs 64 bits: 50,000,000 of 80,000,000 gives 5,000,000,000 / 80,000,000 = 62. A
  // total of 0 shows 0, and done above total is held at 100.
  const uint64_t percent = total ? (uint64_t{done} * 100) / total : 0;
  ::SendDlgItemMessageA(W(w), kProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent > 100 ? 100 : percent), 0);
}

void CloseProgressWindow(Window w) {
  if (w) ::DestroyWindow(W(w));
  shownText = nullptr;
}

int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice) {
  DialogTemplate t;
  BuildTemplate(&t, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 200, 60);
  Choice c = {title, text, captions, defaultChoice, cancelChoice};
  // A dialog that cannot be made answers with its default.
  INT_PTR r = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(&t), W(owner),
                                        ChoiceProc, reinterpret_cast<LPARAM>(&c));
  // A failed dialog returns -1; a cancelChoice outside 0 to 3 also ends up as the default here.
  if (r < 0 || r > 3) return defaultChoice;
  return static_cast<int>(r);
}

}  // namespace kestrin
