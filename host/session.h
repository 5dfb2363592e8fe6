// One run of the simulated host: the loaded plug-in bound to our services.
#pragma once
#include <windows.h>

#include <string>

#include "host/host_services.h"
#include "host/options.h"
#include "sdk/sdk.h"

// Exit codes of qelhost.
enum HostExit { kExitOk = 0, kExitMessageBox = 1, kExitNoFile = 2, kExitLeak = 3, kExitUsage = 4, kExitCrash = 5 };

struct HostSession {
    const HostOptions& options;
    CHost& host;
    market::Market& market;
    IPlugin* plugin = nullptr;
    int initializeResult = 0;

    // The registered item with that command id, or null.
    const RegisteredCommand* FindCommand(int nId) const;
    // Runs a registered command as the host's command system does (UpdateCommandUI, then ExecuteCommand).
    // False when the item is not registered or is disabled.
    bool Execute(int nId);
    // Asks the item's state as the host's menu does before showing it.
    bool IsEnabled(int nId);
};

// Commands of qelhost, each in its own file; the result is the exit code.
int RunInfoCommand(HostSession& session);
int RunExportCommand(HostSession& session);
int RunBaseDataCommand(HostSession& session);
int RunShowCommand(HostSession& session);

// A window of the system's dialog class: a dialog box, a message box, the shell's folder browser.
inline bool IsDialogWindow(HWND h) {
    char cls[16] = {};
    GetClassNameA(h, cls, sizeof cls);
    return lstrcmpA(cls, "#32770") == 0;
}

// A window's whole text (GBK).
inline std::string WindowText(HWND h) {
    const int n = GetWindowTextLengthA(h);
    std::string s((size_t)(n > 0 ? n : 0) + 1, '\0');
    const int got = GetWindowTextA(h, &s[0], n + 1);
    s.resize(got > 0 ? (size_t)got : 0);
    return s;
}

// CPU seconds (user and kernel) this thread has used so far.
inline double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    const auto ticks = [](const FILETIME& t) { return (double)((ULONGLONG)t.dwHighDateTime << 32 | t.dwLowDateTime); };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

// Pumps the thread's messages until pred() holds or the time runs out; false on time-out.
template <class Pred>
bool PumpUntil(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!pred()) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (pred()) break;
        if (GetTickCount() - start >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}
