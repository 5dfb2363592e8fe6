// qelhost export: runs command 1 and works its dialog as a user would, in three steps: the options
// into the controls (the pickers and the shell's folder browser answered), OK and the run served
// until the dialog is gone, then the files it wrote reported.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "fw/handle.h"
#include "host/folder_browser.h"
#include "host/message_boxes.h"
#include "host/run_hold.h"
#include "host/session.h"
#include "host/text.h"
#include "plugin/protocol.h"
#include "res/resource.h"

namespace {
using protocol::kCommandExport;
const DWORD kFindWindowMs = 10000;
const DWORD kAskAgainMs = 1000;  // waits that a message or an event ends; the time-out is only a guard

// The export dialog: a dialog window of this thread that has the market-group box.
BOOL CALLBACK MatchExportDialog(HWND h, LPARAM p) {
    if (!IsDialogWindow(h) || !GetDlgItem(h, IDC_COMBO_MARKET_GROUP) || !GetDlgItem(h, IDC_COMBO_FILE_TYPE))
        return TRUE;
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
}

HWND FindExportDialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchExportDialog, (LPARAM)&found);
    return found;
}

// A combo's selection changed as by the user: select, then the notification a user's choice sends.
bool ChooseComboEntry(HWND hDlg, int id, const std::string& text) {
    HWND h = GetDlgItem(hDlg, id);
    if (!h) return false;
    LRESULT index = SendMessageA(h, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)text.c_str());
    if (index == CB_ERR) return false;
    SendMessageA(h, CB_SETCURSEL, (WPARAM)index, 0);
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)h);
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), (LPARAM)h);
    return true;
}

bool SetDate(HWND hDlg, int id, const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
    SYSTEMTIME st = {};
    st.wYear = (WORD)y;
    st.wMonth = (WORD)m;
    st.wDay = (WORD)d;
    HWND h = GetDlgItem(hDlg, id);
    if (!h || !SendMessageA(h, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&st)) return false;
    // A day outside the picker's range is answered with success and not taken: a user could not pick it.
    SYSTEMTIME held = {};
    return SendMessageA(h, DTM_GETSYSTEMTIME, 0, (LPARAM)&held) == GDT_VALID && held.wYear == st.wYear &&
           held.wMonth == st.wMonth && held.wDay == st.wDay;
}

void Press(HWND hDlg, int id) {
    if (HWND h = GetDlgItem(hDlg, id)) SendMessageA(h, BM_CLICK, 0, 0);
}

// name -> (last write, size) of the files directly in the folder.
typedef std::map<std::string, std::pair<unsigned long long, unsigned long long>> Listing;
Listing ListFolder(std::string folder) {
    Listing out;
    if (folder.empty()) return out;
    if (!EndsWithBackslash(folder)) folder += '\\';
    WIN32_FIND_DATAA fd;
    CFindHandle h(FindFirstFileA((folder + "*").c_str(), &fd));
    if (!h.IsValid()) return out;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        unsigned long long t = ((unsigned long long)fd.ftLastWriteTime.dwHighDateTime << 32) | fd.ftLastWriteTime.dwLowDateTime;
        unsigned long long n = ((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
        out[folder + fd.cFileName] = {t, n};
    } while (FindNextFileA(h, &fd));
    return out;
}

// The folder the plug-in writes into: an empty save folder is the root of the current drive.
std::string WrittenFolder(const std::string& typed) {
    if (!typed.empty()) return typed;
    char root[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA("\\", MAX_PATH, root, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(root) : std::string("\\");
}

// The run's dialog, watched for its WM_DESTROY: the progress bar is read then, while the children still
// live. A subclass of the dialog: a hook would cost Wine three server calls for every message sent
// while the run goes.
HWND g_hWatchedDialog = nullptr;
WNDPROC g_pDialogProc = nullptr;  // the dialog's own, restored once it is destroyed

LRESULT CALLBACK WatchDialogEnd(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC pProc = g_pDialogProc;
    const LRESULT result = CallWindowProcA(pProc, hWnd, message, wParam, lParam);
    if (message == WM_DESTROY && hWnd == g_hWatchedDialog) {
        g_hWatchedDialog = nullptr;
        SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)pProc);
        HWND hBar = GetDlgItem(hWnd, IDC_PROGRESS);
        PBRANGE range = {};
        const LRESULT pos = hBar ? SendMessageA(hBar, PBM_GETPOS, 0, 0) : 0;
        if (hBar) SendMessageA(hBar, PBM_GETRANGE, FALSE, (LPARAM)&range);
        char text[80];
        std::snprintf(text, sizeof text, "progress %ld of %d-%d", (long)pos, range.iLow, range.iHigh);
        ReportLine(text);
    }
    return result;
}

// Reports the progress of one dialog when its window goes away, for as long as it lives.
class DialogEndWatch {
public:
    explicit DialogEndWatch(HWND hDlg) {
        g_pDialogProc = (WNDPROC)GetWindowLongPtrA(hDlg, GWLP_WNDPROC);
        if (g_pDialogProc && SetWindowLongPtrA(hDlg, GWLP_WNDPROC, (LONG_PTR)WatchDialogEnd)) g_hWatchedDialog = hDlg;
    }
    ~DialogEndWatch() {  // a dialog that outlives the watch gets its own procedure back
        HWND hDlg = g_hWatchedDialog;
        g_hWatchedDialog = nullptr;
        if (hDlg && IsWindow(hDlg) && (WNDPROC)GetWindowLongPtrA(hDlg, GWLP_WNDPROC) == WatchDialogEnd)
            SetWindowLongPtrA(hDlg, GWLP_WNDPROC, (LONG_PTR)g_pDialogProc);
    }
    DialogEndWatch(const DialogEndWatch&) = delete;
    DialogEndWatch& operator=(const DialogEndWatch&) = delete;
};

// ---- the run held at chosen memory checks until the host's press for that check is under way ----

// The run asks from its memory query (after each check); a press under way answers "go", so the run
// resumes inside the press's own wait for it, after the press has asked it to stop.
class CheckHold {
public:
    explicit CheckHold(std::set<int> checks) : m_checks(std::move(checks)) {}

    // On the run's thread.
    void OnMemoryQuery() {
        const int check = ++m_nQueries;
        if (m_checks.count(check)) m_hold.Wait(check);
    }
    // The last check the run is or was held at; 0 before the first.
    int Reached() const { return m_nReached; }
    void BeginPress() {
        m_bPressing = true;
        m_hold.Changed();
    }
    void EndPress() {
        m_bPressing = false;
        m_nDone = m_nReached;
        m_hold.Changed();
    }
    void Open() {  // nothing more to press: every ask goes on
        m_nDone = INT_MAX;
        m_hold.Changed();
    }

private:
    bool Go(int check) {  // on this thread
        if (m_bPressing || check <= m_nDone) return true;
        m_nReached = check;
        return false;
    }

    const std::set<int> m_checks;
    std::atomic<int> m_nQueries{0};
    int m_nReached = 0, m_nDone = 0;  // this thread's
    bool m_bPressing = false;
    RunHold m_hold{[this](int check) { return Go(check); }};
};

void CloseDialog(HWND hDlg) {
    if (!IsWindow(hDlg)) return;
    PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpUntil([&] { return !IsWindow(hDlg); }, 15000);
}

int UsageError(HWND hDlg, const std::string& text) {
    ReportLine("qelhost: " + GbkToUtf8(text));
    CloseDialog(hDlg);
    return kExitUsage;
}

const char* StateText(bool enabled) { return enabled ? "enabled" : "disabled"; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Step 1: the options into the controls, the pickers and the folder browser answered. kExitOk when
// every option took; otherwise the dialog is closed and the answer is a usage error.
int FillDialog(HWND hDlg, const HostOptions& o) {
    if (o.hasGroup && !ChooseComboEntry(hDlg, IDC_COMBO_MARKET_GROUP, o.group))
        return UsageError(hDlg, "no market group " + o.group);
    if (o.hasPeriod && !ChooseComboEntry(hDlg, IDC_COMBO_PERIOD, o.period))
        return UsageError(hDlg, "no period " + o.period);
    if (o.hasFrom && !SetDate(hDlg, IDC_DATE_BEGIN, o.from))
        return UsageError(hDlg, "the date picker refuses --from " + o.from);
    if (o.hasTo && !SetDate(hDlg, IDC_DATE_END, o.to)) return UsageError(hDlg, "the date picker refuses --to " + o.to);
    if (o.hasBoards) SetDlgItemTextA(hDlg, IDC_EDIT_BOARDS, o.boards.c_str());
    if (o.hasArgs) SetDlgItemTextA(hDlg, IDC_EDIT_ARGS, o.args.c_str());
    if (o.hasFolder) SetDlgItemTextA(hDlg, IDC_EDIT_FILE_PATH, o.folder.c_str());
    if (o.hasType) SetDlgItemTextA(hDlg, IDC_COMBO_FILE_TYPE, o.type.c_str());
    for (size_t i = 0; i < o.pickBoards.size(); ++i) Press(hDlg, IDC_BTN_SELECT_BOARD);
    for (size_t i = 0; i < o.pickIndicators.size(); ++i) Press(hDlg, IDC_BTN_SELECT_ARG);
    if (o.hasBrowse) {
        std::string error;
        if (!AnswerFolderBrowser(hDlg, o.browse, [hDlg] { Press(hDlg, IDC_BTN_CHANGE_PATH); }, error))
            return UsageError(hDlg, "folder browser: " + error);
    }
    return kExitOk;
}

// Step 2: serves the dialog until its window is gone, pressing Cancel, the close box and command 1
// at the checks the options name. The seconds from start to the finish message; negative when it
// never came.
// This thread's CPU time from the run's start to its finish message: all of it, and the part spent
// dispatching the messages the loop takes (the dialog's own work, mostly painting its progress bar).
struct ServeCpu {
    double seconds = -1, dispatching = 0;
};

double ServeRun(HostSession& s, HWND hDlg, CheckHold& hold, std::chrono::steady_clock::time_point start,
                ServeCpu& cpu) {
    const HostOptions& o = s.options;
    const double cpuStart = ThreadCpuSeconds();
    const UINT finishMsg = RegisterWindowMessageA(protocol::kThreadOutputOkMessage);
    bool pressed = false, again = false, finished = false;
    double seconds = -1;
    while (IsWindow(hDlg)) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == finishMsg && msg.hwnd == hDlg && !finished) {
                finished = true;
                seconds = SecondsSince(start);
                cpu.seconds = ThreadCpuSeconds() - cpuStart;
                ReportLine(std::string("qelhost: command 1 before the finish message: ") +
                           StateText(s.IsEnabled(kCommandExport)));
            }
            const double before = finished ? 0 : ThreadCpuSeconds();
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (!finished) cpu.dispatching += ThreadCpuSeconds() - before;
        }
        if (!IsWindow(hDlg)) break;
        const int check = hold.Reached();
        const bool press = !pressed && ((o.cancelAtCheck >= 0 && check >= o.cancelAtCheck) ||
                                        (o.closeAtCheck >= 0 && check >= o.closeAtCheck));
        // After a press in the same turn, so a day equal to the press's finds the dialog idle.
        const bool command1 = !again && o.command1AtCheck >= 0 && check >= o.command1AtCheck;
        if (press || command1) hold.BeginPress();
        if (press) {
            pressed = true;
            if (o.cancelAtCheck >= 0 && check >= o.cancelAtCheck) Press(hDlg, IDCANCEL);
            else SendMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);  // sent: the run resumes inside its wait
        }
        if (command1) {
            again = true;
            const bool executed = s.Execute(kCommandExport);
            ReportLine(std::string("qelhost: command 1 during the run: ") +
                       (executed ? "executed, the dialog replaced" : "disabled"));
        }
        if (press || command1) hold.EndPress();
        // Everything the loop answers arrives as a message (the run's posts, the hold's sent asks, the
        // dialog's own): it sleeps until one comes.
        if (IsWindow(hDlg)) MsgWaitForMultipleObjects(0, nullptr, FALSE, kAskAgainMs, QS_ALLINPUT);
    }
    hold.Open();
    if (!finished) cpu.seconds = ThreadCpuSeconds() - cpuStart;
    return seconds;
}

// A dialog that command 1 opened meanwhile: closed by the host, as its user would. False when one stays.
bool CloseLeftDialogs() {
    for (int i = 0; i < 4; ++i) {
        HWND hLeft = FindExportDialog();
        if (!hLeft) break;
        CloseDialog(hLeft);
    }
    return FindExportDialog() == nullptr;
}

// Step 3: every file of the folder that is new or changed since the listing before, one result line each.
bool ReportWrittenFiles(const std::string& folder, const Listing& before) {
    bool wrote = false;
    for (const auto& f : ListFolder(folder)) {
        auto was = before.find(f.first);
        if (was != before.end() && was->second == f.second) continue;
        ResultLine(ToLinuxPath(f.first));
        wrote = true;
    }
    return wrote;
}
}  // namespace

int RunExportCommand(HostSession& s) {
    const HostOptions& o = s.options;
    const auto start = std::chrono::steady_clock::now();
    if (!s.Execute(kCommandExport)) {
        ReportLine("qelhost: command 1 is not registered or is disabled");
        return kExitUsage;
    }
    HWND hDlg = nullptr;
    PumpUntil([&] { return (hDlg = FindExportDialog()) != nullptr; }, kFindWindowMs);
    if (!hDlg) {
        ReportLine("qelhost: the export dialog did not open");
        return MessageBoxWatch::Count() > 0 ? kExitMessageBox : kExitUsage;
    }
    const double openSeconds = SecondsSince(start);
    const int filled = FillDialog(hDlg, o);
    if (filled != kExitOk) return filled;

    const std::string folder = WrittenFolder(WindowText(GetDlgItem(hDlg, IDC_EDIT_FILE_PATH)));
    const Listing before = ListFolder(folder);
    const int boxesBefore = MessageBoxWatch::Count();
    std::set<int> heldChecks;
    for (int n : {o.cancelAtCheck, o.closeAtCheck, o.command1AtCheck})
        if (n > 0) heldChecks.insert(n);
    CheckHold hold(heldChecks);
    s.host.onMemoryQuery = [&hold] { hold.OnMemoryQuery(); };
    struct Unhook {
        CHost& host;
        ~Unhook() { host.onMemoryQuery = nullptr; }
    } unhook{s.host};
    DialogEndWatch watch(hDlg);
    const double okStart = SecondsSince(start);
    Press(hDlg, IDOK);
    const double okSeconds = SecondsSince(start) - okStart;
    const bool started = !s.IsEnabled(kCommandExport);
    ReportLine(std::string("qelhost: command 1 after OK: ") + StateText(!started));
    if (!started) {
        CloseDialog(hDlg);
        return MessageBoxWatch::Count() > boxesBefore ? kExitMessageBox : kExitNoFile;
    }

    ServeCpu cpu;
    double seconds = ServeRun(s, hDlg, hold, start, cpu);
    if (!CloseLeftDialogs()) {
        ReportLine("qelhost: an export dialog does not close");
        return kExitUsage;
    }
    ReportLine(std::string("qelhost: command 1 after the run: ") + StateText(s.IsEnabled(kCommandExport)));
    if (o.time) {
        if (seconds < 0) seconds = SecondsSince(start);
        char text[64];
        std::snprintf(text, sizeof text, "elapsed %.3f", seconds);
        ReportLine(text);
        // Where it went: the dialog opening (the command until its window is there), OK's own handler,
        // and from there to the finish message. The options typed in between, a user's, are in none.
        std::snprintf(text, sizeof text, "phases open %.3f ok %.3f run %.3f", openSeconds, okSeconds,
                      seconds - okStart - okSeconds);
        ReportLine(text);
        // The user-interface thread's while the run went: the serve loop's own share is the difference.
        std::snprintf(text, sizeof text, "ui-cpu %.3f dispatching %.3f", cpu.seconds, cpu.dispatching);
        ReportLine(text);
    }

    const bool wrote = ReportWrittenFiles(folder, before);
    if (MessageBoxWatch::Count() > 0) return kExitMessageBox;
    return wrote ? kExitOk : kExitNoFile;
}
