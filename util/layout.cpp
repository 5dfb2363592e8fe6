/*
 * Resizes a window and everything in it when its font changes, in proportion to the two fonts'
 * metrics. The top window is measured, moved about its centre and given the new font; then its
 * descendants are scaled recursively with the same metrics. Sizes that a plain move does not
 * cover, such as column widths, are adjusted by window messages just before each child is moved.
 */
#include "util/layout.h"

#include <commctrl.h>

#include <cstring>

namespace {
// Horizontal and vertical scale as fractions. MulDiv rounds to the nearest integer: with widths 7
// and 8, 100 becomes 114.
struct Ratios {
    int xNum, xDen, yNum, yDen;
    int X(int v) const { return MulDiv(v, xNum, xDen); }
    int Y(int v) const { return MulDiv(v, yNum, yDen); }
};

// Vertical scale follows the line spacing, so external leading is added to the height.
Ratios RatiosOf(const TEXTMETRICA& tmOld, const TEXTMETRICA& tmNew) {
    return {tmNew.tmAveCharWidth, tmOld.tmAveCharWidth, tmNew.tmHeight + tmNew.tmExternalLeading,
            tmOld.tmHeight + tmOld.tmExternalLeading};
}

// Rules out a zero denominator, for which MulDiv returns -1 instead of a size.
bool Usable(const Ratios& r) { return r.xNum > 0 && r.xDen > 0 && r.yNum > 0 && r.yDen > 0; }

// Compares the registered class name, so a control registered under another name gets no special
// treatment.
bool IsClass(HWND hWnd, const char* pszClass) {
    char name[64] = "";
    GetClassNameA(hWnd, name, sizeof name);
    return lstrcmpiA(name, pszClass) == 0;
}

// The combo box's rectangle in its open state, in screen coordinates. Its answer differs between
// systems (CB_OKAY is 0), so the rectangle itself tells.
bool DroppedRect(HWND hCombo, RECT* rc) {
    *rc = RECT{};
    SendMessageA(hCombo, CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)rc);
    return rc->right > rc->left && rc->bottom > rc->top;
}

void ScaleControlExtras(HWND hChild, const Ratios& r) {
    LONG style = GetWindowLongA(hChild, GWL_STYLE);
    if (IsClass(hChild, WC_COMBOBOXA)) {
        RECT dropped;
        if (DroppedRect(hChild, &dropped))
            SendMessageA(hChild, CB_SETDROPPEDWIDTH, (WPARAM)r.X(dropped.right - dropped.left), 0);
    } else if (IsClass(hChild, WC_LISTBOXA) && (style & LBS_OWNERDRAWFIXED)) {
        // A fixed owner-drawn list box keeps its item height when the font changes, so it is
        // scaled by hand.
        LRESULT h = SendMessageA(hChild, LB_GETITEMHEIGHT, 0, 0);
        if (h != LB_ERR) SendMessageA(hChild, LB_SETITEMHEIGHT, 0, MAKELPARAM(r.Y((int)h), 0));
    } else if (IsClass(hChild, WC_LISTVIEWA)) {
        HWND header = (HWND)SendMessageA(hChild, LVM_GETHEADER, 0, 0);
        // Without a header the count is 0 and the loop is skipped.
        int columns = header ? (int)SendMessageA(header, HDM_GETITEMCOUNT, 0, 0) : 0;
        for (int i = 0; i < columns; ++i) {
            int w = (int)SendMessageA(hChild, LVM_GETCOLUMNWIDTH, (WPARAM)i, 0);
            SendMessageA(hChild, LVM_SETCOLUMNWIDTH, (WPARAM)i, MAKELPARAM(r.X(w), 0));
        }
    }
}

bool Measure(HWND hWnd, HFONT hFont, TEXTMETRICA* tm) {
    HDC dc = GetDC(hWnd);
    if (!dc) return false;
    HGDIOBJ old = SelectObject(dc, hFont);
    bool ok = old && old != HGDI_ERROR && GetTextMetricsA(dc, tm);
    // The old font goes back before the release, so the caller's font does not stay selected in
    // the device context.
    if (old && old != HGDI_ERROR) SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
    return ok;
}
}  // namespace

void RescaleChildWindows(HWND hWnd, HFONT hOldFont, HFONT hNewFont, const TEXTMETRICA& tmOld,
                         const TEXTMETRICA& tmNew) {
    Ratios r = RatiosOf(tmOld, tmNew);
    if (!Usable(r)) return;
    for (HWND child = GetWindow(hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageA(child, WM_SETFONT, (WPARAM)hNewFont, FALSE);
        // Grandchildren go first. Their positions are relative to this child's client area, so
        // moving the child later does not disturb them.
        RescaleChildWindows(child, hOldFont, hNewFont, tmOld, tmNew);
        RECT rc;
        GetWindowRect(child, &rc);
        // A drop-down combo box's height is that of its open list, which the move sets.
        RECT dropped;
        if (IsClass(child, WC_COMBOBOXA) && DroppedRect(child, &dropped) && dropped.bottom > rc.bottom)
            rc.bottom = dropped.bottom;
        // Window rectangles come in screen coordinates, while MoveWindow expects those of the
        // parent's client area.
        MapWindowPoints(nullptr, hWnd, (POINT*)&rc, 2);
        ScaleControlExtras(child, r);
        // Edges are scaled, not widths, so controls that touch still touch. At 8/7, a control from
        // 4 to 8 becomes 5 to 9, and a neighbour starting at 8 starts at 9.
        int left = r.X(rc.left), top = r.Y(rc.top);
        MoveWindow(child, left, top, r.X(rc.right) - left, r.Y(rc.bottom) - top, TRUE);
    }
}

void RescaleWindowFont(HWND hWnd, HFONT hOldFont, HFONT hNewFont) {
    TEXTMETRICA tmOld, tmNew;
    // Both fonts are measured before anything changes, so a failure leaves the window as it was.
    if (!Measure(hWnd, hOldFont, &tmOld) || !Measure(hWnd, hNewFont, &tmNew)) return;
    Ratios r = RatiosOf(tmOld, tmNew);
    if (!Usable(r)) return;
    RECT win, client;
    GetWindowRect(hWnd, &win);
    GetClientRect(hWnd, &client);
    // The frame does not depend on this font and is added back unscaled. A window from 100 to 500
    // with a client width of 384 has a frame of 16; at 8/7 it becomes 439 + 16 = 455 wide, and its
    // left edge 300 - 227 = 73.
    int frameW = (win.right - win.left) - client.right, frameH = (win.bottom - win.top) - client.bottom;
    int w = r.X(client.right) + frameW, h = r.Y(client.bottom) + frameH;
    int cx = (win.left + win.right) / 2, cy = (win.top + win.bottom) / 2;
    // A child window's rectangle is in its parent's client coordinates.
    POINT topLeft = {cx - w / 2, cy - h / 2};
    if (HWND parent = (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr)
        ScreenToClient(parent, &topLeft);
    MoveWindow(hWnd, topLeft.x, topLeft.y, w, h, TRUE);
    SendMessageA(hWnd, WM_SETFONT, (WPARAM)hNewFont, TRUE);
    RescaleChildWindows(hWnd, hOldFont, hNewFont, tmOld, tmNew);
}
