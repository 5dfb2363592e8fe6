// Rescaling a window's layout when its font changes.
#pragma once
#include <windows.h>

// Scales the client area by the fonts' average character width and line height ratios, keeping the
// window's centre and frame, then gives it and its children the new font. Nothing changes when a font
// cannot be measured.
void RescaleWindowFont(HWND hWnd, HFONT hOldFont, HFONT hNewFont);
// Gives every child the new font and scales its rectangle (and a combo box's drop-down width, an
// owner-drawn list box's item height, a list view's column widths) by the measured ratios.
void RescaleChildWindows(HWND hWnd, HFONT hOldFont, HFONT hNewFont, const TEXTMETRICA& tmOld,
                         const TEXTMETRICA& tmNew);
