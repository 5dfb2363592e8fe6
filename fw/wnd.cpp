#include "fw/wnd.h"

#include <vector>

CString CWnd::GetWindowTextOf(HWND hWnd) {
    int n = ::GetWindowTextLengthA(hWnd);
    if (n <= 0) return CString();
    std::vector<char> buf((size_t)n + 1);
    int got = ::GetWindowTextA(hWnd, buf.data(), n + 1);
    return CString(buf.data(), got > 0 ? got : 0);
}

void CWnd::CenterWindow(HWND hAlternateOwner) {
    if (!m_hWnd) return;
    HWND hOwner = hAlternateOwner ? hAlternateOwner : ::GetWindow(m_hWnd, GW_OWNER);
    RECT rcDlg, rcOwner;
    ::GetWindowRect(m_hWnd, &rcDlg);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR hMon = ::MonitorFromWindow(hOwner ? hOwner : m_hWnd, MONITOR_DEFAULTTONEAREST);
    if (!::GetMonitorInfoA(hMon, &mi)) ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &mi.rcWork, 0);
    if (!hOwner || !::IsWindowVisible(hOwner) || ::IsIconic(hOwner) || !::GetWindowRect(hOwner, &rcOwner))
        rcOwner = mi.rcWork;
    int w = rcDlg.right - rcDlg.left, h = rcDlg.bottom - rcDlg.top;
    int x = (rcOwner.left + rcOwner.right - w) / 2, y = (rcOwner.top + rcOwner.bottom - h) / 2;
    if (x + w > mi.rcWork.right) x = mi.rcWork.right - w;
    if (x < mi.rcWork.left) x = mi.rcWork.left;
    if (y + h > mi.rcWork.bottom) y = mi.rcWork.bottom - h;
    if (y < mi.rcWork.top) y = mi.rcWork.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
