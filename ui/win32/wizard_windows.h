// What the wizard's window procedures share: the window handles, brushes and font, and the helpers
// every page uses. Target build only.
#pragma once
#include <windows.h>

#include <stdint.h>

namespace kestrin::win32ui {

struct Windows {
  HWND background, frame, header, side, bar, page, next, cancel, progressBar;
  HFONT font;
  HBRUSH header_brush, side_brush, bar_brush, page_brush, input_brush;
  int dpi;
};
extern Windows ui;

// A template's pixels at the screen's resolution (templates are laid out for 96 dots per inch).
int Px(int32_t value);
HINSTANCE Instance();
// The template of the page kind being shown, or null.
const uint8_t* CurrentTemplate();
uint32_t SettingsField(uint32_t offset);

void CreateControls(HWND parent, int32_t count, const uint8_t* templates, uint32_t pageColor, uint32_t inputColor);
void DestroyChildren(HWND window);
void SetButtons(uint32_t mask);
void SetButtonCaption(int button, int index);
BOOL KeepPage(HWND page);
INT_PTR CommonNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RenderMarkup(HWND control, const char* text);
void RenderItem(HWND dialog, int id, const char* text);
// The part of WM_INITDIALOG every page runs: captions, page texts 1000-1003, buttons.
void InitPageCommon(HWND page, uint32_t buttonMask);
INT_PTR CALLBACK PageCommonProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_SETFONT with the wizard font to every child of the dialog.
void ApplyWizardFont(HWND dialog);
void FillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF color);
void DrawPackedImage(HDC dc, const uint8_t* image, int x, int y, int width, int height);
HPALETTE PaletteFromImage(HDC dc, const uint8_t* image);

INT_PTR CALLBACK FrameDialogProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
DLGPROC PageProcOf(int kind);
INT_PTR CALLBACK RestartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrin::win32ui
