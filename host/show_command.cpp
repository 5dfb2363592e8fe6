// qelhost show: the host's main window for a person, with the plug-in's registered commands as a
// menu and as buttons; each shows the state UpdateCommandUI gives it. Message boxes wait for the
// person's answer, and a finished export opens in Notepad. Closing the window ends the run.
// For pictures and tests a scene is set up from the environment (docs/screenshot.sh):
//   QELHOST_SHOW_COMMAND=ID  run that command once the window is up
//   QELHOST_SHOW_PRESS=ID    then press that button of the dialog it opened (1: OK)
//   QELHOST_SHOW_READY=PATH  written once the scene is set, one UTF-8 line saying what is open: the
//                            window, a message box, or the run's progress bar a quarter along (after a
//                            press); a file PATH.end, made at any time, closes the main window
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fw/handle.h"
#include "host/message_boxes.h"
#include "host/session.h"
#include "host/text.h"
#include "res/resource.h"

namespace {
const UINT kFirstCommand = 40000;  // menu and button ids: kFirstCommand + command id
const UINT_PTR kStateTimer = 1, kSceneTimer = 2;
const int kButtonWidth = 260, kButtonHeight = 28;

// The scene of QELHOST_SHOW_*: what to run and press, and where to say that it is set.
struct Scene {
    int command = 0, press = 0;
    std::wstring readyPath, endPath;
    bool executed = false, pressed = false, ready = false;
};

HostSession* g_session = nullptr;
WNDPROC g_baseProc = nullptr;
std::vector<HWND> g_buttons;
Scene g_scene;

std::wstring WideEnv(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

// A Linux path is read through Z:, where Wine shows the Linux root.
std::wstring WindowsPath(std::wstring path) {
    if (path.empty() || path[0] != L'/') return path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring part = path + L".part";  // the reader never sees half a line
    CHandle h(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsValid()) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    h.Close();
    return ok && written == bytes.size() && MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL CALLBACK MatchCommandDialog(HWND h, LPARAM p) {
    if (!IsDialogWindow(h) || !IsWindowVisible(h) || GetDlgItem(h, 0xFFFF)) return TRUE;  // not a message box
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
}

HWND FindCommandDialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchCommandDialog, (LPARAM)&found);
    return found;
}

// What the scene shows now, or "" while it is not set yet.
std::string SceneState(HWND hDialog) {
    if (HWND hBox = FindOpenMessageBox())
        return "message box: " + GbkToUtf8(WindowText(hBox)) + "\t" + GbkToUtf8(WindowText(GetDlgItem(hBox, 0xFFFF)));
    if (g_scene.pressed) {
        HWND hBar = hDialog ? GetDlgItem(hDialog, IDC_PROGRESS) : nullptr;
        if (!hBar || !IsWindowVisible(hBar)) return "";
        PBRANGE range = {};
        SendMessageA(hBar, PBM_GETRANGE, FALSE, (LPARAM)&range);
        const int pos = (int)SendMessageA(hBar, PBM_GETPOS, 0, 0);
        if (range.iHigh <= range.iLow || (pos - range.iLow) * 4 < range.iHigh - range.iLow) return "";
        return "progress " + std::to_string(pos) + " of " + std::to_string(range.iLow) + "-" + std::to_string(range.iHigh);
    }
    if (g_scene.command && !g_scene.executed) return "";
    return hDialog ? "dialog: " + GbkToUtf8(WindowText(hDialog)) : "window";
}

void AdvanceScene(HWND hMain) {
    if (!g_scene.endPath.empty() && GetFileAttributesW(g_scene.endPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        KillTimer(hMain, kSceneTimer);
        PostMessageA(hMain, WM_CLOSE, 0, 0);
        return;
    }
    if (g_scene.ready) return;
    HWND hDialog = FindCommandDialog();
    if (g_scene.press && !g_scene.pressed) {
        if (!g_scene.executed || !hDialog) return;
        g_scene.pressed = true;
        PostMessageA(hDialog, WM_COMMAND, MAKEWPARAM(g_scene.press, BN_CLICKED), (LPARAM)GetDlgItem(hDialog, g_scene.press));
        return;
    }
    const std::string state = SceneState(hDialog);
    if (state.empty() || g_scene.readyPath.empty()) return;
    g_scene.ready = WriteWhole(g_scene.readyPath, state + "\n");
}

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
        RefreshStates(hWnd);
        break;
    case WM_TIMER:
        if (wParam == kSceneTimer) AdvanceScene(hWnd);
        else RefreshStates(hWnd);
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
        KillTimer(hWnd, kSceneTimer);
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
    // The opener hands the finished file to Notepad, which reads GBK under code page 936.
    if (!GetEnvironmentVariableA("QEL_OPEN_WITH", nullptr, 0)) SetEnvironmentVariableA("QEL_OPEN_WITH", "notepad.exe");
    g_scene = Scene();
    g_scene.command = _wtoi(WideEnv(L"QELHOST_SHOW_COMMAND").c_str());
    g_scene.press = _wtoi(WideEnv(L"QELHOST_SHOW_PRESS").c_str());
    g_scene.readyPath = WindowsPath(WideEnv(L"QELHOST_SHOW_READY"));
    if (!g_scene.readyPath.empty()) g_scene.endPath = g_scene.readyPath + L".end";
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

    if (g_scene.command || !g_scene.readyPath.empty()) SetTimer(hMain, kSceneTimer, 50, nullptr);
    if (g_scene.command) {
        if (!s.Execute(g_scene.command))
            ReportLine("qelhost: command " + std::to_string(g_scene.command) + " is not registered or is disabled");
        g_scene.executed = true;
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
