// The page procedures of the seven page kinds, the folder browser and the restart dialog.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shlobj.h>

#include "archive/records.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "engine/messages.h"
#include "integration/launch.h"
#include "paths/paths.h"
#include "ui/pages.h"
#include "ui/win32/wizard_windows.h"
#include "ui/wizard.h"

namespace kestrin {

using namespace win32ui;

namespace {

// Each page procedure takes WM_INITDIALOG for itself: it passes the message to PageCommonProc,
// calls InitPageCommon with the mask of its page kind, and only then fills in its own controls and
// sets the focus. Later messages either get an answer on the spot or fall through to
// PageCommonProc. A command answered with KeepPage never reaches PageCommonProc, which is how a
// page holds back a button press. The procedures share the window handles in ui and the run's data
// in state, so what one page stores there is seen by the next. PageProcOf is how other code gets
// at these procedures.
constexpr uint32_t kLaunchPhaseCompleted = 0x02000000, kLaunchPhaseAtEnd = 0x04000000;
constexpr int kLaunchAll = 0, kLaunchDocuments = 2, kLaunchNormal = 1;

// While this is true, the directory page skips its folder check and the progress page its cancel
// question, so both commands go straight to PageCommonProc.
bool Previewing() { return state.previewPage != kNoPreviewPage; }

void FocusOn(HWND w) {
  if (w) ::SetFocus(w);
}

void RunLaunch(uint32_t phase, int kinds) { RunLaunchPhase(phase, kinds, kLaunchNormalRun); }

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageWelcome));
    FocusOn(ui.next);
    // FALSE tells the dialog manager that the focus is already set. With TRUE it would move the
    // focus to its own default control and undo FocusOn.
    return FALSE;
  }
  return PageCommonProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK InformationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageInformation));
    const char* next = LookupString(1, 3);
    // An empty string leaves the caption that the button already has.
    if (*next) RenderMarkup(ui.next, next);
    FocusOn(ui.next);
    return FALSE;
  }
  return PageCommonProc(page, message, wParam, lParam);
}

// The page opens with the decline button checked. After that, the kNextEnabled bit follows the
// radio buttons, and the other bits of wizard.buttonMask are kept.
INT_PTR CALLBACK AgreementPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageAgreement));
    ::CheckRadioButton(page, kIdAccept, kIdDecline, kIdDecline);
    FocusOn(ui.cancel);
    return FALSE;
  }
  if (message == WM_COMMAND) {
    int id = LOWORD(wParam);
    if (id == kIdAccept) SetButtons(wizard.buttonMask | kNextEnabled);
    if (id == kIdDecline) SetButtons(wizard.buttonMask & ~kNextEnabled);
    if (id == kIdAccept || id == kIdDecline) return FALSE;
  }
  return PageCommonProc(page, message, wParam, lParam);
}

// The buffer must hold kPathCapacity bytes. It is emptied first, so a missing control or a failed
// read gives an empty string, and longer text is cut to fit.
void ReadFolderEdit(HWND page, char* out) {
  out[0] = 0;
  ::GetDlgItemTextA(page, kIdFolderEdit, out, kPathCapacity);
  out[kPathCapacity - 1] = 0;
}

// The shell calls this while SHBrowseForFolderA is running, with the lParam of the BROWSEINFOA as
// data, here the start path.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
  const char* initial = reinterpret_cast<const char*>(data);
  if (message == BFFM_INITIALIZED && initial) {
    bool ok = false;
    // OK starts enabled only if the start folder can be entered. The test also changes the current
    // directory of the whole process.
    if (initial[0] && ::SetCurrentDirectoryA(initial)) {
      ::SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
      ok = true;
    }
    ::SendMessageA(browser, BFFM_ENABLEOK, 0, ok);
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    path[0] = 0;
    // Items without a file system path, such as a virtual folder, make the conversion fail, which
    // greys out OK.
    bool ok = lParam && ::SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path) && path[0];
    ::SendMessageA(browser, BFFM_ENABLEOK, 0, ok);
  }
  return 0;
}

// The path is the start folder on entry and the chosen folder on return. The shell also writes the
// display name into the same buffer, so its content counts only when the result is true.
bool BrowseForFolder(HWND owner, char* path) {
  IMalloc* allocator = nullptr;
  if (::SHGetMalloc(&allocator) != S_OK || !allocator) return false;
  BROWSEINFOA info;
  ::ZeroMemory(&info, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = path;
  info.lpszTitle = LookupString(7, 1);
  // This style needs OLE initialised on the calling thread beforehand.
  info.ulFlags = BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(path);
  bool chosen = false;
  if (LPITEMIDLIST item = ::SHBrowseForFolderA(&info)) {
    chosen = ::SHGetPathFromIDListA(item, path) != FALSE;
    // The item list belongs to the caller and has to go back through the shell's own allocator.
    allocator->Free(item);
  }
  allocator->Release();
  return chosen;
}

INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageDirectory));
    // The folder is shown without its final backslash but kept with one, so "C:\Games\" appears as
    // "C:\Games" in the edit field.
    RemoveTrailingBackslash(state.currentFolder);
    char folder[kPathCapacity];
    CopyText(folder, state.currentFolder, kPathCapacity);
    AddTrailingBackslash(state.currentFolder, kPathCapacity);
    ::SetDlgItemTextA(page, kIdFolderEdit, folder);
    // Filling a single-line edit control sends WM_COMMAND back into this procedure before the call
    // returns, so DirectoryFolderEdited has already run when the flag is cleared.
    state.folderChecked = false;
    RenderItem(page, kIdNeededLabel, LookupString(3, 6));
    RenderItem(page, kIdAvailableLabel, LookupString(3, 7));
    ShowSpaceFigures();
    ::SetDlgItemTextA(page, kIdBrowse, "...");
    HWND edit = ::GetDlgItem(page, kIdFolderEdit);
    // With no current part record, the folder counts as fixed.
    bool editable = state.currentPartRecord && (part::partFlags(state.currentPartRecord) & part::kFolderEditable);
    if (!editable) {
      ::SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
      ::EnableWindow(::GetDlgItem(page, kIdBrowse), FALSE);
      FocusOn(ui.next);
    } else {
      FocusOn(state.currentFolder[0] ? ui.next : edit);
    }
    return FALSE;
  }
  if (message == WM_COMMAND) {
    int id = LOWORD(wParam);
    char text[kPathCapacity];
    // The notification code is not looked at, so DirectoryFolderEdited also runs when, for
    // example, the field gains focus, with unchanged text.
    if (id == kIdFolderEdit) {
      ReadFolderEdit(page, text);
      DirectoryFolderEdited(text);
      return FALSE;
    }
    if (id == kIdBrowse) {
      ReadFolderEdit(page, text);
      CopyText(state.currentFolder, text, kPathCapacity);
      char browse[kPathCapacity];
      // The browser works on a copy because it overwrites its buffer. If the user cancels,
      // state.currentFolder keeps the text typed in the field.
      CopyText(browse, state.currentFolder, kPathCapacity);
      if (BrowseForFolder(page, browse)) {
        CopyText(state.currentFolder, browse, kPathCapacity);
        RemoveTrailingBackslash(state.currentFolder);
        ::SetDlgItemTextA(page, kIdFolderEdit, state.currentFolder);
      }
      return FALSE;
    }
    if (id == kIdNext && !Previewing()) {
      ReadFolderEdit(page, text);
      // A refusal keeps the page open; otherwise Next goes on to PageCommonProc below.
      if (!DirectoryPageNext(text)) return KeepPage(page);
    }
  }
  return PageCommonProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK ConfirmationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageConfirmation));
    char text[1024];
    ConfirmationText(text, sizeof text);
    RenderItem(page, kIdText1, text);
    SetButtonCaption(2, 3);
    FocusOn(ui.next);
    return FALSE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kIdNext && state.readOnlySeen) {
    const char* question = LookupString(7, 7);
    // Only a "no" stops here. An empty question string skips the message altogether.
    if (*question && ShowMessage(question, kMessageQuestion) == kAnswerNo) return KeepPage(page);
  }
  return PageCommonProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK ProgressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageProgress));
    ui.progressBar = ::GetDlgItem(page, kIdProgressBar);
    // The low word is the minimum and the high word the maximum: 0x0064 is 100, so the bar runs
    // from 0 to 100.
    if (ui.progressBar) ::SendMessageA(ui.progressBar, PBM_SETRANGE, 0, 0x00640000);
    ProgressPageOpened();
    SetButtonCaption(4, 5);
    FocusOn(ui.cancel);
    // Comes last, when the bar's handle, the caption and the focus are in place.
    StartProgressPage();
    return FALSE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kIdCancel && !Previewing()) {
    // Either answer keeps the page; a yes only asks the run to cancel.
    if (Confirm(13, 15)) CancelRun();
    return KeepPage(page);
  }
  // This is the last message a window gets, and its child windows are already gone, so the bar's
  // handle must not outlive it.
  if (message == WM_NCDESTROY) {
    ProgressPageClosed();
    ui.progressBar = nullptr;
  }
  return PageCommonProc(page, message, wParam, lParam);
}

// Changes only how the button is drawn. Which button Enter presses is set separately through
// DM_SETDEFID.
void SetDefaultButton(HWND button, bool isDefault) {
  if (!button) return;
  LONG style = ::GetWindowLongA(button, GWL_STYLE);
  ::SendMessageA(button, BM_SETSTYLE, isDefault ? (style | BS_DEFPUSHBUTTON) : (style & ~BS_DEFPUSHBUTTON), TRUE);
}

INT_PTR CALLBACK CompletionPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    CompletionContent content;
    PrepareCompletionPage(&content);  // settles the restart and the result first
    PageCommonProc(page, message, wParam, lParam);
    InitPageCommon(page, PageMaskOf(kPageCompletion));
    ::ShowWindow(::GetDlgItem(ui.bar, kIdBack), SW_HIDE);
    ::ShowWindow(ui.next, SW_HIDE);
    SetDefaultButton(ui.next, false);
    SetDefaultButton(ui.cancel, true);
    ::SendMessageA(ui.frame, DM_SETDEFID, kIdCancel, 0);
    ::SetDlgItemTextA(page, kIdText3, "");
    HWND action = ::GetDlgItem(page, kIdFinishAction), option = ::GetDlgItem(page, kIdFinishOption);
    // Both optional controls start hidden and are shown again only after a success, and only if
    // they have a caption.
    if (action) ::ShowWindow(action, SW_HIDE);
    if (option) {
      ::CheckDlgButton(page, kIdFinishOption, state.launchAtEnd ? BST_CHECKED : BST_UNCHECKED);
      ::ShowWindow(option, SW_HIDE);
    }
    if (!content.failed) {
      if (content.actionCaption && action) {
        RenderMarkup(action, content.actionCaption);
        ::ShowWindow(action, SW_SHOW);
      }
      if (content.optionCaption && option) {
        RenderMarkup(option, content.optionCaption);
        ::ShowWindow(option, SW_SHOW);
        // The option takes the top of the hidden action but keeps its own left edge. Window
        // rectangles are in screen coordinates, so the point is converted to the page's before the
        // move.
        if (content.optionMovesUp && action) {
          RECT a, o;
          ::GetWindowRect(action, &a);
          ::GetWindowRect(option, &o);
          POINT p = {o.left, a.top};
          ::ScreenToClient(page, &p);
          ::SetWindowPos(option, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          RenderItem(page, kIdText1, content.text1001);
          ::SetDlgItemTextA(page, kIdText2, "");
        }
      }
      ::SetDlgItemTextA(page, kIdText3, "");
      RunLaunch(kLaunchPhaseCompleted, kLaunchAll);
    } else {
      HWND text0 = ::GetDlgItem(page, kIdText0), text2 = ::GetDlgItem(page, kIdText2);
      ::ShowWindow(::GetDlgItem(page, kIdText1), SW_HIDE);
      if (text2) ::ShowWindow(text2, SW_HIDE);
      if (text0) {
        RECT r0;
        ::GetWindowRect(text0, &r0);
        // The message control is stretched down over the hidden text below it: with a top of 100
        // and a lower bottom of 220 it becomes 120 high. Without that second text it keeps its own
        // height.
        RECT r2 = r0;
        if (text2) ::GetWindowRect(text2, &r2);
        ::SetWindowPos(text0, nullptr, 0, 0, r0.right - r0.left, r2.bottom - r0.top, SWP_NOMOVE | SWP_NOZORDER);
      }
      RenderMarkup(text0, content.message);
    }
    FocusOn(ui.cancel);
    return FALSE;
  }
  if (message == WM_COMMAND) {
    int id = LOWORD(wParam);
    if (id == kIdNext || id == kIdCancel) {
      // Next and Cancel both end the wizard with the same result.
      state.pageResult = kPageResultEnd;
      return KeepPage(page);
    }
    if (id == kIdFinishAction) {
      RunLaunch(kLaunchPhaseAtEnd, kLaunchDocuments);
      return KeepPage(page);
    }
    if (id == kIdFinishOption) {
      // Stored at each click, so the box shows the same choice if the page is set up again.
      state.launchAtEnd = ::IsDlgButtonChecked(page, kIdFinishOption) == BST_CHECKED;
      return KeepPage(page);
    }
  }
  return PageCommonProc(page, message, wParam, lParam);
}

}  // namespace

namespace win32ui {

DLGPROC PageProcOf(int kind) {
  switch (kind) {
    case kPageWelcome:
      return WelcomePageProc;
    case kPageInformation:
      return InformationPageProc;
    case kPageAgreement:
      return AgreementPageProc;
    case kPageDirectory:
      return DirectoryPageProc;
    case kPageConfirmation:
      return ConfirmationPageProc;
    case kPageProgress:
      return ProgressPageProc;
    case kPageCompletion:
      return CompletionPageProc;
    default:
      // Unknown kinds still get the shared behaviour.
      return PageCommonProc;
  }
}

// Must be run as a modal dialog, since EndDialog hands the pressed button's id, 1 or 2, to the
// caller. These equal IDOK and IDCANCEL, so Escape gives 2.
INT_PTR CALLBACK RestartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ApplyWizardFont(dialog);
    ::SetWindowTextA(dialog, LookupString(7, 0));
    RenderItem(dialog, 1, LookupString(8, 6));
    RenderItem(dialog, 2, LookupString(8, 2));
    RenderItem(dialog, 1000, LookupString(6, 8));
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == 1 || LOWORD(wParam) == 2)) {
    ::EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return CommonNotify(dialog, message, wParam, lParam);
}

}  // namespace win32ui

}  // namespace kestrin
