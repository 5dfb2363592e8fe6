#include "host/message_boxes.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "host/session.h"
#include "host/text.h"

namespace {
thread_local HHOOK t_hook = nullptr;
std::atomic<int> g_count{0};

bool IsMessageBox(HWND hWnd) { return IsDialogWindow(hWnd) && GetDlgItem(hWnd, 0xFFFF) != nullptr; }

BOOL CALLBACK MatchOpenMessageBox(HWND h, LPARAM p) {
    if (!IsMessageBox(h) || !IsWindowVisible(h)) return TRUE;
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
}

LRESULT CALLBACK CbtProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HCBT_ACTIVATE) {
        HWND hWnd = (HWND)wParam;
        if (IsMessageBox(hWnd) && !GetPropA(hWnd, "qelhost.seen")) {
            SetPropA(hWnd, "qelhost.seen", (HANDLE)1);
            ++g_count;
            ReportLine(GbkToUtf8(WindowText(hWnd)) + "\t" + GbkToUtf8(WindowText(GetDlgItem(hWnd, 0xFFFF))));
            PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(hWnd, IDOK));
        }
    }
    return CallNextHookEx(t_hook, nCode, wParam, lParam);
}
}  // namespace

MessageBoxWatch::MessageBoxWatch() {
    t_hook = SetWindowsHookExA(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
}
MessageBoxWatch::~MessageBoxWatch() {
    if (t_hook) UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
}
int MessageBoxWatch::Count() { return g_count; }

HWND FindOpenMessageBox() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchOpenMessageBox, (LPARAM)&found);
    return found;
}
