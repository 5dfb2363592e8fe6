// qelhost export: runs command 1 and works its dialog as a user would: options into the
// controls, the pickers and the shell's folder browser answered, OK, then waits for the run.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/message_boxes.h"
#include "host/session.h"
#include "host/text.h"
#include "res/resource.h"

namespace {
const int kCommandExport = 1;
const DWORD kFindWindowMs = 10000;

// The export dialog: a dialog window of this thread that has the market-group box.
BOOL CALLBACK MatchExportDialog(HWND h, LPARAM p) {
    if (!IsDialogWindow(h) || !GetDlgItem(h, IDC_COMBO_MARKET_GROUP) || !GetDlgItem(h, IDC_COMBO_FILE_TYPE)) return TRUE;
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
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        unsigned long long t = ((unsigned long long)fd.ftLastWriteTime.dwHighDateTime << 32) | fd.ftLastWriteTime.dwLowDateTime;
        unsigned long long n = ((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
        out[folder + fd.cFileName] = {t, n};
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

// ---- the shell's folder browser, answered from a second thread while the dialog's click waits ----

struct BrowseJob {
    DWORD uiThread = 0;
    HWND hOwner = nullptr;
    std::string folder;   // Windows path, GBK
    bool ok = false;
    std::string error;
};

std::string StrRetText(STRRET& sr, LPCITEMIDLIST pidl) {
    switch (sr.uType) {
    case STRRET_WSTR: {
        char buf[MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, sr.pOleStr, -1, buf, sizeof buf, nullptr, nullptr);
        CoTaskMemFree(sr.pOleStr);
        return buf;
    }
    case STRRET_OFFSET: return reinterpret_cast<const char*>(pidl) + sr.uOffset;
    case STRRET_CSTR: return sr.cStr;
    default: return std::string();
    }
}

// Display names from the desktop down to the folder, as the browser's tree shows them.
bool FolderChain(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    IShellFolder* pDesktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&pDesktop))) { error = "no desktop folder"; return false; }
    std::vector<wchar_t> wide(folder.size() + 1);
    int wn = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), (int)wide.size());
    if (wn <= 0) { pDesktop->Release(); error = "bad folder text"; return false; }
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(pDesktop->ParseDisplayName(nullptr, nullptr, wide.data(), nullptr, &pidl, nullptr)) || !pidl) {
        pDesktop->Release();
        error = "the shell does not know " + folder;
        return false;
    }
    IShellFolder* pParent = pDesktop;
    pParent->AddRef();
    bool ok = true;
    for (LPCITEMIDLIST p = pidl; p->mkid.cb; p = (LPCITEMIDLIST)((const BYTE*)p + p->mkid.cb)) {
        // one id alone, relative to the folder above it
        std::vector<BYTE> one(p->mkid.cb + sizeof(USHORT), 0);
        memcpy(one.data(), p, p->mkid.cb);
        LPCITEMIDLIST child = (LPCITEMIDLIST)one.data();
        STRRET sr = {};
        if (FAILED(pParent->GetDisplayNameOf(child, SHGDN_NORMAL, &sr))) { ok = false; error = "no display name"; break; }
        names.push_back(StrRetText(sr, child));
        IShellFolder* pNext = nullptr;
        if (FAILED(pParent->BindToObject(child, nullptr, IID_IShellFolder, (void**)&pNext)) || !pNext) {
            ok = false;
            error = "cannot open a folder on the way";
            break;
        }
        pParent->Release();
        pParent = pNext;
    }
    pParent->Release();
    CoTaskMemFree(pidl);
    pDesktop->Release();
    return ok;
}

std::string TreeItemText(HWND hTree, HTREEITEM item) {
    char text[MAX_PATH] = {};
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    SendMessageA(hTree, TVM_GETITEMA, 0, (LPARAM)&tv);
    return text;
}

HTREEITEM FindChild(HWND hTree, HTREEITEM parent, const std::string& name) {
    SendMessageA(hTree, TVM_EXPAND, TVE_EXPAND, (LPARAM)parent);
    for (HTREEITEM c = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)parent); c;
         c = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)c))
        if (lstrcmpiA(TreeItemText(hTree, c).c_str(), name.c_str()) == 0) return c;
    return nullptr;
}

struct BrowserSearch { HWND owner, found; };

BOOL CALLBACK MatchBrowser(HWND h, LPARAM p) {
    BrowserSearch* f = reinterpret_cast<BrowserSearch*>(p);
    if (!IsDialogWindow(h) || GetWindow(h, GW_OWNER) != f->owner || !IsWindowVisible(h)) return TRUE;
    if (!FindWindowExA(h, nullptr, WC_TREEVIEWA, nullptr)) return TRUE;
    f->found = h;
    return FALSE;
}

HWND FindBrowser(DWORD thread, HWND hOwner) {
    BrowserSearch f{hOwner, nullptr};
    EnumThreadWindows(thread, MatchBrowser, (LPARAM)&f);
    return f.found;
}

DWORD WINAPI AnswerBrowser(LPVOID p) {
    BrowseJob* job = static_cast<BrowseJob*>(p);
    OleInitialize(nullptr);
    HWND hBrowser = nullptr;
    for (DWORD start = GetTickCount(); !hBrowser && GetTickCount() - start < kFindWindowMs; Sleep(20))
        hBrowser = FindBrowser(job->uiThread, job->hOwner);
    if (!hBrowser) {
        job->error = "the folder browser did not open";
        OleUninitialize();
        return 0;
    }
    HWND hTree = FindWindowExA(hBrowser, nullptr, WC_TREEVIEWA, nullptr);
    std::vector<std::string> names;
    HTREEITEM item = nullptr;
    if (FolderChain(job->folder, names, job->error)) {
        item = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_ROOT, 0);  // the desktop
        for (size_t i = 0; item && i < names.size(); ++i) {
            item = FindChild(hTree, item, names[i]);
            if (!item) job->error = "no \"" + names[i] + "\" in the folder browser";
        }
    }
    if (item) {
        SendMessageA(hTree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
        job->ok = true;
    }
    if (HWND h = GetDlgItem(hBrowser, job->ok ? IDOK : IDCANCEL)) SendMessageA(h, BM_CLICK, 0, 0);
    else SendMessageA(hBrowser, WM_COMMAND, job->ok ? IDOK : IDCANCEL, 0);
    OleUninitialize();
    return 0;
}

bool Browse(HWND hDlg, const std::string& folder, std::string& error) {
    BrowseJob job;
    job.uiThread = GetCurrentThreadId();
    job.hOwner = hDlg;
    job.folder = folder;
    HANDLE h = CreateThread(nullptr, 0, AnswerBrowser, &job, 0, nullptr);
    if (!h) { error = "no thread for the folder browser"; return false; }
    Press(hDlg, IDC_BTN_CHANGE_PATH);
    // The browser returned; its answering thread is done or about to be.
    PumpUntil([&] { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }, INFINITE);
    CloseHandle(h);
    error = job.error;
    return job.ok;
}

// The run's dialog, watched for its WM_DESTROY: the progress bar is read then, while the children still live.
HWND g_hWatchedDialog = nullptr;

LRESULT CALLBACK WatchDialogEnd(int code, WPARAM wParam, LPARAM lParam) {
    const CWPRETSTRUCT* m = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && m->message == WM_DESTROY && g_hWatchedDialog && m->hwnd == g_hWatchedDialog) {
        g_hWatchedDialog = nullptr;
        HWND hBar = GetDlgItem(m->hwnd, IDC_PROGRESS);
        PBRANGE range = {};
        const LRESULT pos = hBar ? SendMessageA(hBar, PBM_GETPOS, 0, 0) : 0;
        if (hBar) SendMessageA(hBar, PBM_GETRANGE, FALSE, (LPARAM)&range);
        char text[80];
        std::snprintf(text, sizeof text, "progress %ld of %d-%d", (long)pos, range.iLow, range.iHigh);
        ReportLine(text);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Reports the progress of one dialog when its window goes away, for as long as it lives.
class DialogEndWatch {
public:
    explicit DialogEndWatch(HWND hDlg)
        : m_hHook(SetWindowsHookExA(WH_CALLWNDPROCRET, WatchDialogEnd, nullptr, GetCurrentThreadId())) {
        g_hWatchedDialog = hDlg;
    }
    ~DialogEndWatch() {
        g_hWatchedDialog = nullptr;
        if (m_hHook) UnhookWindowsHookEx(m_hHook);
    }
    DialogEndWatch(const DialogEndWatch&) = delete;
    DialogEndWatch& operator=(const DialogEndWatch&) = delete;

private:
    HHOOK m_hHook;
};

// ---- the run held at chosen memory checks until the host's press for that check is under way ----

// The run asks from its memory query (after each check) by a sent message, and this thread serves sent
// messages only where it pumps or waits dispatching them: a press under way answers "go", so the run
// resumes inside the press's own wait for it, after the press has asked it to stop.
class CheckHold {
public:
    explicit CheckHold(std::set<int> checks) : m_checks(std::move(checks)) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "QelHostCheckHold";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (m_hWnd) SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, (LONG_PTR)this);
    }
    ~CheckHold() { if (m_hWnd) DestroyWindow(m_hWnd); }
    CheckHold(const CheckHold&) = delete;
    CheckHold& operator=(const CheckHold&) = delete;

    // On the run's thread.
    void OnMemoryQuery() {
        const int check = ++m_nQueries;
        if (!m_hWnd || !m_checks.count(check)) return;
        while (!SendMessageA(m_hWnd, WM_APP, (WPARAM)check, 0) && IsWindow(m_hWnd)) Sleep(1);
    }
    // The last check the run is or was held at; 0 before the first.
    int Reached() const { return m_nReached; }
    void BeginPress() { m_bPressing = true; }
    void EndPress() {
        m_bPressing = false;
        m_nDone = m_nReached;
    }
    void Open() { m_nDone = INT_MAX; }  // nothing more to press: every ask goes on

private:
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        CheckHold* hold = reinterpret_cast<CheckHold*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (msg == WM_APP && hold) return hold->Ask((int)w);
        return DefWindowProcA(h, msg, w, l);
    }
    LRESULT Ask(int check) {
        if (m_bPressing || check <= m_nDone) return 1;
        m_nReached = check;
        return 0;
    }

    const std::set<int> m_checks;
    HWND m_hWnd = nullptr;
    std::atomic<int> m_nQueries{0};
    int m_nReached = 0, m_nDone = 0;  // this thread's
    bool m_bPressing = false;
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
}  // namespace

int RunExportCommand(HostSession& s) {
    const HostOptions& o = s.options;
    const UINT finishMsg = RegisterWindowMessageA("WM_THREAD_OUTPUT_OK");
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

    if (o.hasGroup && !ChooseComboEntry(hDlg, IDC_COMBO_MARKET_GROUP, o.group)) return UsageError(hDlg, "no market group " + o.group);
    if (o.hasPeriod && !ChooseComboEntry(hDlg, IDC_COMBO_PERIOD, o.period)) return UsageError(hDlg, "no period " + o.period);
    if (o.hasFrom && !SetDate(hDlg, IDC_DATE_BEGIN, o.from)) return UsageError(hDlg, "the date picker refuses --from " + o.from);
    if (o.hasTo && !SetDate(hDlg, IDC_DATE_END, o.to)) return UsageError(hDlg, "the date picker refuses --to " + o.to);
    if (o.hasBoards) SetDlgItemTextA(hDlg, IDC_EDIT_BOARDS, o.boards.c_str());
    if (o.hasArgs) SetDlgItemTextA(hDlg, IDC_EDIT_ARGS, o.args.c_str());
    if (o.hasFolder) SetDlgItemTextA(hDlg, IDC_EDIT_FILE_PATH, o.folder.c_str());
    if (o.hasType) SetDlgItemTextA(hDlg, IDC_COMBO_FILE_TYPE, o.type.c_str());
    for (size_t i = 0; i < o.pickBoards.size(); ++i) Press(hDlg, IDC_BTN_SELECT_BOARD);
    for (size_t i = 0; i < o.pickIndicators.size(); ++i) Press(hDlg, IDC_BTN_SELECT_ARG);
    if (o.hasBrowse) {
        std::string error;
        if (!Browse(hDlg, o.browse, error)) return UsageError(hDlg, "folder browser: " + error);
    }

    const std::string folder = WindowText(GetDlgItem(hDlg, IDC_EDIT_FILE_PATH));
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
    Press(hDlg, IDOK);
    const bool started = !s.IsEnabled(kCommandExport);
    ReportLine(std::string("qelhost: command 1 after OK: ") + StateText(!started));
    if (!started) {
        CloseDialog(hDlg);
        return MessageBoxWatch::Count() > boxesBefore ? kExitMessageBox : kExitNoFile;
    }

    // The run: serve the dialog until its window is gone; Cancel, the close box and command 1 on request.
    bool pressed = false, again = false, finished = false;
    double seconds = 0;
    while (IsWindow(hDlg)) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == finishMsg && msg.hwnd == hDlg && !finished) {
                finished = true;
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ReportLine(std::string("qelhost: command 1 before the finish message: ") +
                           StateText(s.IsEnabled(kCommandExport)));
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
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
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    hold.Open();
    // A dialog that command 1 opened meanwhile: closed by the host, as its user would.
    for (int i = 0; i < 4; ++i) {
        HWND hLeft = FindExportDialog();
        if (!hLeft) break;
        CloseDialog(hLeft);
    }
    if (FindExportDialog()) {
        ReportLine("qelhost: an export dialog does not close");
        return kExitUsage;
    }
    ReportLine(std::string("qelhost: command 1 after the run: ") + StateText(s.IsEnabled(kCommandExport)));
    if (o.time) {
        if (!finished) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[64];
        std::snprintf(text, sizeof text, "elapsed %.3f", seconds);
        ReportLine(text);
    }

    bool wrote = false;
    for (const auto& f : ListFolder(folder)) {
        auto was = before.find(f.first);
        if (was != before.end() && was->second == f.second) continue;
        ResultLine(ToLinuxPath(f.first));
        wrote = true;
    }
    if (MessageBoxWatch::Count() > 0) return kExitMessageBox;
    return wrote ? kExitOk : kExitNoFile;
}
