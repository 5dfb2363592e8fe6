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

// Called for every message of a modal dialog's loop, and only there: a message box runs one, and
// its first message (its own paint when nothing else waits) is addressed to it or its children. A
// CBT hook would see the box activate, but costs Wine three server calls for each window created or
// destroyed, a tenth of what opening the export dialog asks of the server.
LRESULT CALLBACK MsgFilterProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == MSGF_DIALOGBOX && lParam) {
        HWND hWnd = GetAncestor(reinterpret_cast<const MSG*>(lParam)->hwnd, GA_ROOT);
        if (hWnd && IsMessageBox(hWnd) && !GetPropA(hWnd, "qelhost.seen")) {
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
    t_hook = SetWindowsHookExA(WH_MSGFILTER, MsgFilterProc, nullptr, GetCurrentThreadId());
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
