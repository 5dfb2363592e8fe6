#include "export/dlg_output.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "export/day_number.h"
#include "export/settings.h"
#include "fw/profile.h"
#include "fw/winapp.h"
#include "plugin/module.h"
#include "sdk/host_call.h"
#include "sdk/module.h"
#include "util/folder.h"
#include "util/path_text.h"
#include "util/shell_memory.h"

namespace {
// Disabled while busy, in this order; Cancel and the two host-filled boxes stay usable.
const int kRunLockedIds[] = {IDC_DATE_BEGIN,     IDC_DATE_END,        IDC_EDIT_BOARDS,      IDC_EDIT_ARGS,
                             IDC_EDIT_FILE_PATH, IDC_COMBO_FILE_TYPE, IDC_BTN_SELECT_BOARD, IDC_BTN_SELECT_ARG,
                             IDC_BTN_CHANGE_PATH, IDOK};
const DWORD kStopWaitMs = 10000;
const char kBrowseTitle[] = "请选择保存文件的位置";
const UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;

int64_t LocalMidnight(int nYear, int nMonth, int nDay) { return LocalToTime(nYear, nMonth, nDay, 0, 0, 0); }

// The item data of the box's selection; null when nothing is selected or the box refuses.
void* SelectedItemPtr(const CComboBox& box) {
    const int sel = box.GetCurSel();
    if (sel == CB_ERR) return nullptr;
    void* p = box.GetItemDataPtr(sel);
    return (DWORD_PTR)p == (DWORD_PTR)CB_ERR ? nullptr : p;
}

CString SettingsFile() {
    // Without a data folder a bare file name would reach the Windows folder.
    const CString folder = GetDataFolder();
    if (folder.IsEmpty()) return CString();
    return folder + settings::kFileName;
}

int DayNumberOfTime(const CTime& t) { return DayNumberOf(t.GetYear(), t.GetMonth(), t.GetDay()); }

ExportClock ClockOf(const CTime& t) {
    return ExportClock{t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()};
}

void ShowWriteFailed(const CString& strPath) { AfxMessageBox("文件写入失败:[" + strPath + "]", MB_OK); }

// The save folder as the file's path will use it: empty is the root of the current drive, and a drive
// root that exists counts even when empty (a search in it finds no "." entry).
bool SaveFolderExists(const CString& strFolder) {
    if (FolderExists(strFolder)) return true;
    CString root = strFolder;
    if (!EndsWithBackslash(root)) root += "\\";
    const DWORD attributes = ::GetFileAttributesA(root);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

CDlgOutPut::CDlgOutPut(CWnd* pParent) : CDialog(IDD, pParent) { LoadSettings(); }

CDlgOutPut::~CDlgOutPut() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    // The worker reads our members to its last post: never free them under it.
    StopRun(INFINITE);
}

void CDlgOutPut::ParseBoards(const CString& strBoards, CStringArray& list) {
    ParseBoardList(strBoards, list);
}

void CDlgOutPut::ParseArgs(const CString& strArgs, CStringArray& list) { ParseArgList(strArgs, list); }

void CDlgOutPut::LoadSettings() {
    const CTime now = CTime::GetCurrentTime();
    const CString file = SettingsFile();
    if (!file.IsEmpty()) {
        CString values[settings::kKeyCount];  // in the order of settings::kKeys
        ReadProfileKeys(settings::kLockName, file, settings::kSection, settings::kKeys, values, settings::kKeyCount);
        const int year = now.GetYear();
        m_tmBegin = CTime(ParseStoredDate(values[0], year, LocalMidnight));
        m_tmEnd = CTime(ParseStoredDate(values[1], year, LocalMidnight));
        m_strBoards = values[2];
        m_strArgs = values[3];
        m_strFilePath = values[4];
    }
    m_strFileType = settings::kDefaultFileType;
    if (m_tmBegin.GetTime() == 0 || m_tmEnd.GetTime() == 0) {
        m_tmEnd = CTime(now.GetTime() - settings::kOneDay);
        m_tmBegin = CTime(m_tmEnd.GetTime() - settings::kThirtyDays);
    }
}

void CDlgOutPut::SaveSettings() {
    const CString file = SettingsFile();
    if (file.IsEmpty()) return;
    const CString values[settings::kKeyCount] = {m_tmBegin.Format(settings::kDateFormat),
                                                 m_tmEnd.Format(settings::kDateFormat), m_strBoards, m_strArgs,
                                                 m_strFilePath};
    WriteProfileKeys(settings::kLockName, file, settings::kSection, settings::kKeys, values, settings::kKeyCount);
}

BOOL CDlgOutPut::CreateFromHostTemplate(CWnd* pParent) {
    IUIService* pUI = nullptr;
    IPluginHost* pHost = g_pPluginHost;
    if (!pHost || !CallHost([&] { return pHost->QueryService(sdk::kServiceUI, (void**)&pUI); }) || !pUI) return FALSE;
    const DialogTemplateRecord* pRec = CallHost([=] { return pUI->GetDialogTemplate(g_hModuleInstance, IDD, 0); });
    if (!pRec || !pRec->pTemplate) return FALSE;
    m_nIDHelp = IDD;
    HWND hParent = pParent ? pParent->GetSafeHwnd() : nullptr;

    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_DATE_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    // A template without DS_SETFONT already gets the system font from the dialog manager.
    CreateIndirect(pRec->pTemplate, hParent, pRec->pInitData, pRec->hInstance ? pRec->hInstance : g_hModuleInstance);
    return m_hWnd != nullptr;
}

void CDlgOutPut::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_COMBO_MARKET_GROUP, m_cbMarketGroup);
    DDX_Control(pDX, IDC_COMBO_PERIOD, m_cbPeriod);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    // While a run reads the members, neither direction may change them or the inputs.
    if (m_bRunning) return;
    DDX_DateTimeCtrl(pDX, IDC_DATE_BEGIN, m_tmBegin);
    DDX_DateTimeCtrl(pDX, IDC_DATE_END, m_tmEnd);
    DDX_Text(pDX, IDC_EDIT_FILE_PATH, m_strFilePath);
    DDX_CBString(pDX, IDC_COMBO_FILE_TYPE, m_strFileType);
    DDX_Text(pDX, IDC_EDIT_ARGS, m_strArgs);
    DDX_Text(pDX, IDC_EDIT_BOARDS, m_strBoards);
}

BOOL CDlgOutPut::OnInitDialog() {
    // Before the dates go in: a day the framework's time cannot hold would be dropped at OK without a word.
    SYSTEMTIME range[2] = {};
    range[0] = SYSTEMTIME{kFirstPickableDay[0], kFirstPickableDay[1], 0, kFirstPickableDay[2], 0, 0, 0, 0};
    range[1] = SYSTEMTIME{kLastPickableDay[0], kLastPickableDay[1], 0, kLastPickableDay[2], 23, 59, 59, 0};
    for (int id : {IDC_DATE_BEGIN, IDC_DATE_END})
        if (HWND h = GetDlgItem(id)) ::SendMessageA(h, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, (LPARAM)range);
    CDialog::OnInitDialog();
    SetRunState(FALSE);
    m_cbMarketGroup.ResetContent();
    // A host call that throws ends the handler (HostCallFailed, caught at the window procedure).
    IMarketGroupDirectory* pGroups = g_pMarketGroupDirectory;
    IHostList* pList = pGroups ? CallHost([=] { return pGroups->GetList(); }) : nullptr;
    if (pList) {
        void* pos = CallHost([=] { return pList->GetHeadPosition(); });
        while (pos) {
            IMarketGroup* pGroup = static_cast<IMarketGroup*>(CallHost([&] { return pList->GetNext(&pos); }));
            if (!pGroup) continue;
            const char* pszName = nullptr;  // a name the host cannot give shows empty; the group stays
            TryCallHost([&] { pszName = pGroup->GetName(); });
            int index = m_cbMarketGroup.AddString(pszName ? pszName : "");
            if (index >= 0) m_cbMarketGroup.SetItemDataPtr(index, pGroup);
        }
    }
    OnCbnSelendokMarketGroup();
    return TRUE;
}

void CDlgOutPut::OnCbnSelendokMarketGroup() {
    if (m_cbMarketGroup.GetCurSel() == CB_ERR && m_cbMarketGroup.GetCount() > 0) m_cbMarketGroup.SetCurSel(0);
    m_pMarketGroup = static_cast<IMarketGroup*>(SelectedItemPtr(m_cbMarketGroup));

    m_cbPeriod.ResetContent();
    IMarketGroup* pGroup = m_pMarketGroup;
    if (!pGroup) return;
    IPeriodDirectory* pDir = static_cast<IPeriodDirectory*>(
        CallHost([=] { return pGroup->GetDirectory(sdk::kDirPeriodsKind, sdk::kDirPeriodsId); }));
    IHostList* pList = pDir ? CallHost([=] { return pDir->GetList(); }) : nullptr;
    int dayIndex = -1;
    if (pList) {
        void* pos = CallHost([=] { return pList->GetHeadPosition(); });
        while (pos) {
            const KlinePeriodItem* pItem = static_cast<const KlinePeriodItem*>(CallHost([&] { return pList->GetNext(&pos); }));
            if (!pItem || !(pItem->bFlags & 1)) continue;
            char name[sizeof pItem->szName + 1] = {};
            std::memcpy(name, pItem->szName, sizeof pItem->szName);
            int index = m_cbPeriod.AddString(name);
            if (index < 0) continue;
            m_cbPeriod.SetItemDataPtr(index, const_cast<KlinePeriodItem*>(pItem));
            IKlinePeriod* pPeriod = pItem->pPeriod;
            int type = -1;  // a type the host cannot tell: the period stays, not as the day's
            if (pPeriod) TryCallHost([&] { type = pPeriod->GetPeriodType(); });
            if (type == 0) dayIndex = index;
        }
    }
    m_cbPeriod.SetCurSel(dayIndex >= 0 ? dayIndex : 0);
}

void CDlgOutPut::OnBnClickedSelectBoard() {
    IDataService* pData = g_pDataService;
    if (m_bRunning || !pData) return;
    HWND hWnd = m_hWnd;
    IBoard* pBoard = CallHost([=] { return pData->SelectBoard(hWnd); });
    if (!pBoard) return;
    IBoardDirectory* pDir = static_cast<IBoardDirectory*>(
        CallHost([=] { return pData->GetDirectory(sdk::kDirBoardsKind, sdk::kDirBoardsId); }));
    if (!pDir) return;
    char name[256] = {};
    CallHost([&] { pDir->GetBoardName(pBoard, name); });
    name[sizeof name - 1] = 0;
    const CString refusal = CheckPickedBoard(name);
    if (!refusal.IsEmpty()) {
        AfxMessageBox(refusal, MB_OK);
        return;
    }
    UpdateData(TRUE);
    m_strBoards.AppendFormat("%s,", name);
    UpdateData(FALSE);
}

void CDlgOutPut::OnBnClickedSelectArg() {
    IMarketGroup* pGroup = m_pMarketGroup;
    if (m_bRunning || !pGroup) return;
    // One 64-byte block: the 32-bit output first, the 60-byte name right after it, as the host lays it out.
    union {
        int nOut;
        char bytes[64];
    } block = {};
    HWND hWnd = m_hWnd;
    if (!CallHost([&] { return pGroup->SelectIndicator(hWnd, block.bytes + 4, &block.nOut); })) return;
    block.bytes[sizeof block.bytes - 1] = 0;
    UpdateData(TRUE);
    m_strArgs.AppendFormat("%s,", block.bytes + 4);
    UpdateData(FALSE);
}

void CDlgOutPut::OnBnClickedChangePath() {
    if (m_bRunning) return;
    ShellAllocator allocator;
    if (!allocator.Get()) return;
    BROWSEINFOA bi = {};
    bi.hwndOwner = m_hWnd;
    bi.lpszTitle = kBrowseTitle;
    bi.ulFlags = kBrowseFlags;
    ScopedItemList chosen(allocator.Get(), ::SHBrowseForFolderA(&bi));
    char path[MAX_PATH] = {};
    if (chosen.pidl && ::SHGetPathFromIDListA(chosen.pidl, path))
        ::SetDlgItemTextA(m_hWnd, IDC_EDIT_FILE_PATH, path);
}

void CDlgOutPut::SetRunState(BOOL bBusy) {
    const int show = bBusy ? SW_SHOW : SW_HIDE;
    if (HWND h = GetDlgItem(IDC_STATIC_PROGRESS)) ::ShowWindow(h, show);
    if (HWND h = GetDlgItem(IDC_PROGRESS)) ::ShowWindow(h, show);
    for (int id : kRunLockedIds)
        if (HWND h = GetDlgItem(id)) ::EnableWindow(h, bBusy ? FALSE : TRUE);
}

void CDlgOutPut::OnOK() {
    if (m_bRunning) return;  // one worker per dialog
    UpdateData(TRUE);

    const int nFirstDay = DayNumberOfTime(m_tmBegin), nLastDay = DayNumberOfTime(m_tmEnd);
    ExportInput in{m_pMarketGroup != nullptr, m_strBoards, m_strArgs, m_strFileType, m_strFilePath, nFirstDay, nLastDay};
    IMarketGroup* pGroup = m_pMarketGroup;
    ExportLookups look;
    // The lookups ask the host: one that throws ends OK with the run's failure text, never in silence.
    look.boardExists = [](const CString& name) {
        IBoardDirectory* pDir = g_pBoardDirectory;
        const char* pszName = name;
        return pDir && CallHost([=] { return pDir->FindBoard(pszName); }) != nullptr;
    };
    look.indicatorExists = [pGroup](const CString& name) {
        IIndicatorCatalog* pCatalog = pGroup ? CallHost([=] { return pGroup->GetIndicatorCatalog(); }) : nullptr;
        int id = -1;
        const char* pszName = name;
        return pCatalog && CallHost([&] { return pCatalog->FindIndicator(pszName, &id); }) && id != -1;
    };
    look.folderExists = SaveFolderExists;
    CString message;
    try {
        message = CheckExportInput(in, look);
    } catch (const HostCallFailed&) {
        ShowWriteFailed(PlannedOutFile());
        return;
    }
    if (!message.IsEmpty()) {
        AfxMessageBox(message, MB_OK);
        return;
    }
    SaveSettings();
    if (!StartRun(nFirstDay, nLastDay)) {  // no room for the run or its thread: said, never a silent OK
        m_bRunning = false;
        SetRunState(FALSE);
        ShowWriteFailed(PlannedOutFile());
    }
}

CString CDlgOutPut::PlannedOutFile() const {
    CString strPath = m_strFilePath;
    FormExportPath(m_strFilePath, DayNumberOfTime(m_tmBegin), DayNumberOfTime(m_tmEnd),
                   ClockOf(CTime::GetCurrentTime()), m_strFileType, strPath);
    return strPath;
}

bool CDlgOutPut::StartRun(int nFirstDay, int nLastDay) {
    // The last run's thread is past its final posts by now; it ends before anything it shared changes.
    if (!WaitForWorker(kStopWaitMs)) return false;
    m_pThread.reset();
    try {
        // The run works on copies: the boxes stay usable while it runs.
        ExportSettings s;
        s.pGroup = m_pMarketGroup;
        s.pPeriod = static_cast<const KlinePeriodItem*>(SelectedItemPtr(m_cbPeriod));  // null: none selected
        s.pBoardDirectory = g_pBoardDirectory;
        s.nFirstDay = nFirstDay;
        s.nLastDay = nLastDay;
        s.now = ClockOf(CTime::GetCurrentTime());
        s.strFolder = m_strFilePath;
        s.strFileType = m_strFileType;
        ParseBoards(m_strBoards, s.boards);
        ParseArgs(m_strArgs, s.entries);
        s.pStop = &m_bStop;
        m_pRun.reset(new ExportRun(s));
        m_hRunWnd = m_hWnd;
        m_strOutFile.Empty();
        m_bWriteFailed = false;
        m_bStop = false;

        // Busy before the worker starts, so no click or data exchange reaches the members it reads.
        m_bRunning = true;
        SetRunState(TRUE);
        m_pThread.reset(AfxBeginThread(ExportThreadProc, this));
        return m_pThread != nullptr;
    } catch (...) {
        return false;
    }
}

bool CDlgOutPut::WaitForWorker(DWORD dwTimeoutMs) {
    if (!m_pThread) return true;
    return WaitDispatchingSent(m_pThread->m_hThread, dwTimeoutMs) == WAIT_OBJECT_0;
}

void CDlgOutPut::StopRun(DWORD dwTimeoutMs) {
    m_bStop = true;
    WaitForWorker(dwTimeoutMs);
    m_bRunning = false;
}

LRESULT CDlgOutPut::OnThreadOutputOk(WPARAM, LPARAM) {
    SetRunState(FALSE);
    // The worker's last step is the WM_CLOSE right behind this message.
    const bool bEnded = WaitForWorker(kStopWaitMs);
    if (m_bWriteFailed) {
        // Hold the WM_CLOSE back until the box is answered, or the box's own message loop would close the
        // dialog under it.
        MSG msg;
        bool bHadClose = ::PeekMessageA(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE;
        ShowWriteFailed(m_strOutFile);
        if (bHadClose && m_hWnd) ::PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    } else if (!m_bStop && !m_strOutFile.IsEmpty()) {
        ::ShellExecuteA(nullptr, nullptr, m_strOutFile, nullptr, nullptr, SW_SHOW);
    }
    m_bStop = false;
    m_bRunning = false;
    if (bEnded) m_pThread.reset();  // else kept, so a later wait still has the thread
    return 0;
}

void CDlgOutPut::OnCancel() {
    EndDialog(IDCANCEL);
    StopRun(kStopWaitMs);
}

void CDlgOutPut::OnClose() { DestroyWindow(); }

void CDlgOutPut::OnDestroy() { StopRun(kStopWaitMs); }

bool CDlgOutPut::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    if (msg == g_nThreadOutputOkMsg && g_nThreadOutputOkMsg != 0) {
        *pResult = OnThreadOutputOk(wParam, lParam);
        return true;
    }
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (code == BN_CLICKED && id == IDC_BTN_SELECT_BOARD) { OnBnClickedSelectBoard(); return true; }
        if (code == BN_CLICKED && id == IDC_BTN_SELECT_ARG) { OnBnClickedSelectArg(); return true; }
        if (code == BN_CLICKED && id == IDC_BTN_CHANGE_PATH) { OnBnClickedChangePath(); return true; }
        if (code == CBN_SELENDOK && id == IDC_COMBO_MARKET_GROUP) { OnCbnSelendokMarketGroup(); return true; }
        return false;
    }
    case WM_CLOSE:
        // The window is gone once we return: nothing of the default processing is left to run.
        OnClose();
        return true;
    case WM_DESTROY:
        OnDestroy();
        return false;
    default:
        return false;
    }
}
