// CWnd: a window handle and the calls made on it. A wrapper does not destroy what it wraps;
// CDialog destroys its own window.
#pragma once
#include <windows.h>

#include "fw/cstring.h"

class CWnd {
public:
    CWnd() = default;
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    HWND GetDlgItem(int nId) const { return ::GetDlgItem(m_hWnd, nId); }
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageA(m_hWnd, msg, w, l); }
    // Centres over the owner (or the given window), kept on the owner's monitor work area.
    void CenterWindow(HWND hAlternateOwner = nullptr);

    static CString GetWindowTextOf(HWND hWnd);  // any length

    HWND m_hWnd = nullptr;
};
