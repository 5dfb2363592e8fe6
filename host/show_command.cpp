// qelhost show: the host's main window for a person, with the plug-in's registered commands as a
// menu and as buttons; each shows the state UpdateCommandUI gives it. Closing the window ends the run.
// QELHOST_SHOW_COMMAND=ID runs that command once the window is up (for screenshots and demos).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/session.h"
#include "host/text.h"

namespace {
const UINT kFirstCommand = 40000;  // menu and button ids: kFirstCommand + command id
const UINT_PTR kStateTimer = 1;
const int kButtonWidth = 260, kButtonHeight = 28;

HostSession* g_session = nullptr;
WNDPROC g_baseProc = nullptr;
std::vector<HWND> g_buttons;

int CommandOf(UINT id) { return (int)id - (int)kFirstCommand; }

void RefreshStates(HWND hMain) {
    HMENU hMenu = GetSubMenu(GetMenu(hMain), 0);
    for (const RegisteredCommand& c : g_session->host.registry.items) {
        const bool on = g_session->IsEnabled(c.info.nCommandId);
        const UINT id = kFirstCommand + (UINT)c.info.nCommandId;
        if (hMenu) EnableMenuItem(hMenu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
        for (HWND b : g_buttons)
            if ((UINT)GetDlgCtrlID(b) == id && (IsWindowEnabled(b) != FALSE) != on) EnableWindow(b, on);
    }
}

LRESULT CALLBACK ShowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITMENUPOPUP:
    case WM_TIMER:
        RefreshStates(hWnd);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) > kFirstCommand && (HIWORD(wParam) == 0 || HIWORD(wParam) == BN_CLICKED)) {
            g_session->Execute(CommandOf(LOWORD(wParam)));
            RefreshStates(hWnd);
            return 0;
        }
        break;
    case WM_DESTROY:
        KillTimer(hWnd, kStateTimer);
        PostQuitMessage(0);
        break;
    default:
        break;
    }
    return CallWindowProcA(g_baseProc, hWnd, msg, wParam, lParam);
}
}  // namespace

int RunShowCommand(HostSession& s) {
    HWND hMain = s.host.mainWindow;
    if (!hMain) {
        ReportLine("qelhost: no main window");
        return kExitUsage;
    }
    g_session = &s;
    SetWindowTextA(hMain, "qelhost");
    HMENU hBar = CreateMenu(), hCommands = CreatePopupMenu();
    // The captions are GBK: a font of that character set, as the real host's menus use.
    HFONT hFont = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "宋体");
    int y = 16;
    for (const RegisteredCommand& c : s.host.registry.items) {
        const UINT id = kFirstCommand + (UINT)c.info.nCommandId;
        AppendMenuA(hCommands, MF_STRING, id, c.info.szCaption);
        HWND b = CreateWindowExA(0, "BUTTON", c.info.szCaption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 16, y,
                                 kButtonWidth, kButtonHeight, hMain, (HMENU)(UINT_PTR)id, GetModuleHandleA(nullptr), nullptr);
        SendMessageA(b, WM_SETFONT, (WPARAM)hFont, TRUE);
        g_buttons.push_back(b);
        y += kButtonHeight + 8;
    }
    AppendMenuA(hBar, MF_POPUP, (UINT_PTR)hCommands, "命令");
    SetMenu(hMain, hBar);
    g_baseProc = (WNDPROC)SetWindowLongPtrA(hMain, GWLP_WNDPROC, (LONG_PTR)ShowProc);
    SetTimer(hMain, kStateTimer, 200, nullptr);
    ShowWindow(hMain, SW_SHOWNORMAL);
    UpdateWindow(hMain);
    RefreshStates(hMain);
    ReportLine("qelhost: the main window is open; close it to end");

    if (const char* pszRun = std::getenv("QELHOST_SHOW_COMMAND")) {
        const int id = std::atoi(pszRun);
        if (!s.Execute(id)) ReportLine("qelhost: command " + std::to_string(id) + " is not registered or is disabled");
    }

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Tab, Enter and Escape for the plug-in's modeless dialog, as the real host's loop gives them.
        HWND hActive = GetActiveWindow();
        if (hActive && hActive != hMain && IsDialogWindow(hActive) && IsDialogMessageA(hActive, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    s.host.mainWindow = nullptr;  // destroyed with the window closed by the person
    g_buttons.clear();
    DeleteObject(hFont);
    return kExitOk;
}
