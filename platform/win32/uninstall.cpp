// The uninstaller's platform operations as Win32 calls: folders, key trees, fonts, unregistration,
// the temporary copy that removes the uninstaller, and its two windows (progress and questions),
// built from in-memory dialog templates so that the program carries no resources.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#undef MessageBox

#include "platform/platform.h"

namespace kestrin {

namespace {

HKEY K(RegKey k) { return reinterpret_cast<HKEY>(k); }
HWND W(Window w) { return reinterpret_cast<HWND>(w); }

// Each level of DeleteKeyTree keeps a key open and a name buffer on the stack; this bounds both.
constexpr int kMaxKeyDepth = 64;
// In milliseconds. In a broadcast the limit applies to each window in turn, so the whole call can
// take longer.
constexpr UINT kFontChangeTimeout = 2000;

// Children go before their parent, since the NT family does not delete a key with subkeys. Past
// the depth limit the subkeys are not listed, and the final delete decides the result.
LONG DeleteKeyTree(HKEY parent, const char* name, int depth) {
  HKEY key;
  LONG r = ::RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &key);
  if (r != ERROR_SUCCESS) return r;
  if (depth < kMaxKeyDepth) {
    char child[256];
    for (;;) {
      DWORD n = sizeof child;
      // Always the first: each one taken is gone before the next is asked for.
      if (::RegEnumKeyExA(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // The child that failed would be the first again on the next round, so the loop has to stop
      // here.
      if (DeleteKeyTree(key, child, depth + 1) != ERROR_SUCCESS) break;
    }
  }
  ::RegCloseKey(key);
  return ::RegDeleteKeyA(parent, name);
}

// ---- Dialog templates --------------------------------------------------------------------------

// A template without controls (they are made at WM_INITDIALOG), in "MS Shell Dlg" 8 pt.
struct DialogTemplate {
  // Windows requires a template to start on a 4-byte boundary. BuildTemplate fills 26 of the 32
  // words: 13 before the font name, then its 12 letters and the terminator.
  alignas(4) WORD words[32];
};

// Writes the fields in the fixed order in which Windows reads them. cx and cy are in dialog units
// and serve only until PlaceDialog sets the real size in pixels.
void BuildTemplate(DialogTemplate* t, DWORD style, short cx, short cy) {
  static const char kFace[] = "MS Shell Dlg";
  WORD* w = t->words;
  // Without this flag Windows does not read the point size and font name at the end of the
  // template.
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
  // The template holds UTF-16 text; the name is plain ASCII, so widening each character is enough.
  for (const char* c = kFace; *c; ++c) *w++ = static_cast<WORD>(*c);
  *w = 0;
}

// The font belongs to the dialog, so callers select or pass it on but must not delete it.
HFONT DialogFont(HWND dialog) { return reinterpret_cast<HFONT>(::SendMessageA(dialog, WM_GETFONT, 0, 0)); }

// The control starts with no size, and the caller moves it into place. For a child window the menu
// argument carries the control id.
HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int id) {
  HWND h = ::CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), nullptr);
  // A new control draws in the system font until told otherwise, and the text was measured in the
  // dialog's font.
  if (h) ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont(parent)), 0);
  return h;
}

// Gives the dialog this client size and puts it in the middle of the screen (or of its owner).
void PlaceDialog(HWND dialog, int width, int height) {
  RECT r = {0, 0, width, height};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongA(dialog, GWL_EXSTYLE)));
  // The adjusted rectangle grows outwards from 0, so left and top turn negative. With a 3-pixel
  // frame, a client width of 360 gives -3 to 363, which is 366.
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  // The work area leaves out the taskbar. In an area 1024 wide, a window of 366 starts at (1024 -
  // 366) / 2 = 329.
  if (!owner || !::GetWindowRect(owner, &area)) ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  ::SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Progress window ---------------------------------------------------------------------------

constexpr int kProgressText = 100, kProgressBar = 101;
// In pixels, like the sizes passed to MoveWindow and PlaceDialog.
constexpr int kProgressWidth = 360, kMargin = 12, kLine = 16, kBarHeight = 18;

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND text = Child(dialog, "STATIC", "", SS_LEFT | SS_NOPREFIX, kProgressText);
    // The common controls must have registered this class before the dialog is made, or no bar is
    // created.
    HWND bar = Child(dialog, PROGRESS_CLASSA, "", 0, kProgressBar);
    ::MoveWindow(text, kMargin, kMargin, kProgressWidth - 2 * kMargin, kLine, FALSE);
    ::MoveWindow(bar, kMargin, kMargin + kLine + 8, kProgressWidth - 2 * kMargin, kBarHeight, FALSE);
    ::SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // The bar starts at 12 + 16 + 8 = 36 and ends at 54; the lower margin makes the client height
    // 66.
    PlaceDialog(dialog, kProgressWidth, 2 * kMargin + kLine + 8 + kBarHeight);
    return TRUE;
  }
  // Removal cannot stop half-way: the window has no close box, and closing it does nothing.
  if (message == WM_CLOSE) return TRUE;
  return FALSE;
}

// The text pointer last given to the progress window. There is one for the whole process, so it
// serves one progress window at a time.
const char* shownText;

// ---- Questions ---------------------------------------------------------------------------------

constexpr int kChoiceText = 100, kFirstButton = 110;
// Also in pixels. Longer question text wraps at kTextWidth, while a wide row of buttons can still
// make the dialog wider.
constexpr int kTextWidth = 360, kButtonHeight = 23, kButtonMinWidth = 75, kGap = 6;

// What AskChoice hands to its dialog procedure. It lives on the stack of AskChoice, which is
// enough because that call does not return before the dialog has closed. captions has four
// entries.
struct Choice {
  const char* title;
  const char* text;
  const char* const* captions;
  int defaultChoice, cancelChoice;
};

// The size of text in the dialog's font: wrapped at width, or on one line when width is 0.
SIZE TextExtent(HWND dialog, const char* text, int width) {
  HDC dc = ::GetDC(dialog);
  // A fresh device context has the system font selected, which would give wrong sizes. The old
  // font is put back before the context is released.
  HGDIOBJ old = ::SelectObject(dc, DialogFont(dialog));
  // DT_CALCRECT draws nothing and only adjusts this rectangle. The 1000 is just a starting width,
  // as a single line extends the rectangle to its own length.
  RECT r = {0, 0, width ? width : 1000, 0};
  ::DrawTextA(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | (width ? DT_WORDBREAK : DT_SINGLELINE));
  ::SelectObject(dc, old);
  ::ReleaseDC(dialog, dc);
  SIZE s = {r.right - r.left, r.bottom - r.top};
  return s;
}

// A null or empty caption means no button, yet the others keep their positions, so the answer is
// still an index into captions.
bool HasButton(const Choice* c, int i) { return c->captions[i] && c->captions[i][0]; }

INT_PTR CALLBACK ChoiceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores it. Some messages arrive before that one, hence the test of c
  // under WM_COMMAND.
  const Choice* c = reinterpret_cast<const Choice*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    c = reinterpret_cast<const Choice*>(lParam);
    ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    ::SetWindowTextA(dialog, c->title);
    SIZE text = TextExtent(dialog, c->text, kTextWidth);
    // row is the width of all buttons with the gaps between them: widths of 75 and 90 give 75 + 6
    // + 90 = 171.
    int widths[4] = {0, 0, 0, 0}, row = 0;
    for (int i = 0; i < 4; ++i) {
      if (!HasButton(c, i)) continue;
      // The 24 pixels leave room on both sides of the caption. A caption 40 wide gives 64 and is
      // raised to 75; one 60 wide gives 84 and stays.
      widths[i] = TextExtent(dialog, c->captions[i], 0).cx + 24;
      if (widths[i] < kButtonMinWidth) widths[i] = kButtonMinWidth;
      row += widths[i] + (row ? kGap : 0);
    }
    const int width = 2 * kMargin + (text.cx > row ? text.cx : row);
    const int buttonsTop = kMargin + text.cy + 2 * kMargin;
    HWND label = Child(dialog, "STATIC", c->text, SS_LEFT | SS_NOPREFIX, kChoiceText);
    ::MoveWindow(label, kMargin, kMargin, text.cx, text.cy, FALSE);
    // Sets the row against the right margin. With text 300 wide and a row of 171, width is 324 and
    // x is 141, so the last button ends at 312, 12 from the edge.
    int x = width - kMargin - row;
    HWND focus = nullptr;
    // Tab order follows the order of creation, so it matches the order of captions.
    for (int i = 0; i < 4; ++i) {
      if (!HasButton(c, i)) continue;
      const bool isDefault = i == c->defaultChoice;
      HWND b = Child(dialog, "BUTTON", c->captions[i], WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                     kFirstButton + i);
      ::MoveWindow(b, x, buttonsTop, widths[i], kButtonHeight, FALSE);
      x += widths[i] + kGap;
      // The first button holds the focus until the default one turns up, and keeps it when the
      // default has no caption.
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
    // The button id turns back into its position, the reverse of kFirstButton + i above. HasButton
    // rejects ids for which no button was made.
    if (id >= kFirstButton && id < kFirstButton + 4 && HasButton(c, id - kFirstButton)) {
      ::EndDialog(dialog, id - kFirstButton);
      return TRUE;
    }
    // Esc and the close box both arrive as this id, though no button carries it.
    if (id == IDCANCEL) {
      ::EndDialog(dialog, c->cancelChoice);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Removes only an empty folder; one that still holds something stays, and the result is false.
bool RemoveFolder(const char* path) { return ::RemoveDirectoryA(path) != 0; }

int RegRemoveKeyTree(RegKey root, const char* subkey) {
  if (!subkey || !subkey[0]) return ERROR_INVALID_PARAMETER;  // never the root itself
  return static_cast<int>(DeleteKeyTree(K(root), subkey, 0));
}

// Returns one value per call, with the key opened anew each time. Removing a value shifts the ones
// after it, so a caller that deletes on the way must not simply count index up. size must hold the
// capacity of data before each call.
bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size) {
  HKEY key;
  if (::RegOpenKeyExA(K(root), subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD nameLength = nameCapacity, t = 0, n = *size;
  LONG r = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &t, data, &n);
  ::RegCloseKey(key);
  if (r != ERROR_SUCCESS) return false;
  *type = t;
  *size = n;
  return true;
}

// Takes the font out of the system's table but leaves the file in place. Running programs learn of
// it through BroadcastFontChange.
bool RemoveFontFile(const char* path) { return ::RemoveFontResourceA(path) != 0; }

void BroadcastFontChange() {
  DWORD_PTR ignored;
  // With a time limit: a window that does not answer must not hold the uninstaller.
  ::SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, kFontChangeTimeout, &ignored);
}

// True means that the entry was found and has run. Its HRESULT is not passed on, so a failure
// inside the entry does not show.
bool CallLibraryEntry(const char* path, const char* entry) {
  typedef HRESULT(STDAPICALLTYPE * Entry)();
  // Keeps Windows from stopping the work with its own error boxes. The mode holds for the whole
  // process, so the previous one is restored on the way out.
  UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // With the altered search path, the library's own dependencies are looked for first in its
  // folder. This needs path to be a full path.
  HMODULE lib = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  bool called = false;
  if (lib) {
    if (Entry call = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(lib, entry)))) {
      call();
      called = true;
    }
    ::FreeLibrary(lib);
  }
  ::SetErrorMode(previous);
  return called;
}

// TRUE makes the copy fail when the target exists, so no existing file is overwritten.
bool CopyNewFile(const char* from, const char* to) { return ::CopyFileA(from, to, TRUE) != 0; }

// The child started by StartProgram can wait on this handle for our end. It must be a real
// duplicate, because the pseudo handle would mean the child itself once used there.
uintptr_t InheritableProcessHandle() {
  HANDLE self = ::GetCurrentProcess(), h = nullptr;
  if (!::DuplicateHandle(self, self, self, &h, SYNCHRONIZE, TRUE, 0)) return 0;
  return reinterpret_cast<uintptr_t>(h);
}

bool StartProgram(const char* program, const char* commandLine, const char* workingFolder) {
  char line[3 * MAX_PATH];
  uint32_t n = 0;
  for (; commandLine[n]; ++n) {
    // Room is kept for the terminator, and a line that does not fit is refused rather than run cut
    // short.
    if (n + 1 >= sizeof line) return false;
    line[n] = commandLine[n];
  }
  line[n] = 0;
  STARTUPINFOA startup;
  ::ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // Handle inheritance is on, so the child can use a handle value passed in its command line.
  if (!::CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, workingFolder, &startup, &process))
    return false;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

bool WaitForProcessEnd(uintptr_t handle, uint32_t milliseconds) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  // Only an ended process gives true; after a timeout the handle is closed all the same and cannot
  // be tried again.
  bool ended = ::WaitForSingleObject(h, milliseconds) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

void PauseMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

// The dialog is modeless, so this returns while it is on the screen. It is painted before the
// return, without waiting for a message loop.
Window OpenProgressWindow(const char* title) {
  DialogTemplate t;
  BuildTemplate(&t, WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, 200, 50);
  HWND dialog = ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(&t),
                                             nullptr, ProgressProc, 0);
  if (!dialog) return nullptr;
  ::SetWindowTextA(dialog, title);
  // A new window is blank, so the first ShowProgress must set its text even if the pointer equals
  // one used earlier.
  shownText = nullptr;
  ::ShowWindow(dialog, SW_SHOW);
  ::UpdateWindow(dialog);
  return reinterpret_cast<Window>(dialog);
}

void ShowProgress(Window w, const char* text, uint32_t done, uint32_t total) {
  if (!w) return;
  // Compares pointers, not letters, to avoid flicker from setting the same text again. New words
  // written into the same buffer would not be noticed; pass a different pointer for a different
  // text.
  if (text != shownText) {
    ::SetDlgItemTextA(W(w), kProgressText, text);
    shownText = text;
  }
  // The product needs 64 bits: done = 50000000 gives 5000000000, beyond uint32_t. A total of 0
  // shows an empty bar, and done above total is held at 100.
  const uint64_t percent = total ? (uint64_t{done} * 100) / total : 0;
  ::SendDlgItemMessageA(W(w), kProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent > 100 ? 100 : percent), 0);
}

void CloseProgressWindow(Window w) {
  if (w) ::DestroyWindow(W(w));
  shownText = nullptr;
}

// Runs the dialog until it is answered and returns the position of the chosen caption, 0 to 3.
int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice) {
  DialogTemplate t;
  // The system menu gives this window the close box that the progress window lacks; closing it
  // answers with cancelChoice.
  BuildTemplate(&t, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 200, 60);
  Choice c = {title, text, captions, defaultChoice, cancelChoice};
  // A dialog that cannot be made answers with its default.
  INT_PTR r = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(&t), W(owner),
                                        ChoiceProc, reinterpret_cast<LPARAM>(&c));
  // A cancelChoice outside 0 to 3 would also come back as defaultChoice, so it has to be a
  // position in captions to reach the caller.
  if (r < 0 || r > 3) return defaultChoice;
  return static_cast<int>(r);
}

}  // namespace kestrin
