// The export dialog: the settings of one run, the window that edits them, and the run's
// shared state with the worker (export_worker.cpp).
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "export/export_run.h"
#include "fw/array.h"
#include "fw/combobox.h"
#include "fw/cstring.h"
#include "fw/dialog.h"
#include "fw/progress.h"
#include "fw/thread.h"
#include "fw/time.h"
#include "res/resource.h"
#include "sdk/sdk.h"

// What both date pickers offer (year, month, day): the days CTime holds. 1970-01-01 is out: its local
// midnight is 0 or less east of Greenwich, which CTime takes for "none"; the runtime's local time ends with 3000.
const WORD kFirstPickableDay[3] = {1970, 1, 2};
const WORD kLastPickableDay[3] = {3000, 12, 31};

class CDlgOutPut : public CDialog {
public:
    enum { IDD = IDD_DLG_OUTPUT };

    explicit CDlgOutPut(CWnd* pParent = nullptr);  // loads the saved settings
    ~CDlgOutPut() override;

    BOOL CreateFromHostTemplate(CWnd* pParent);
    BOOL IsRunning() const { return m_bRunning ? TRUE : FALSE; }
    // Busy (TRUE) or idle; may be called from the worker thread.
    void SetRunState(BOOL bBusy);
    // The run OnOK made, on the worker thread.
    void RunExport();

    // Empty the list, then fill it in text order.
    static void ParseBoards(const CString& strBoards, CStringArray& list);
    static void ParseArgs(const CString& strArgs, CStringArray& list);

    // ---- settings and run state, read by the worker ----
    CComboBox m_cbMarketGroup;        // IDC_COMBO_MARKET_GROUP; item data IMarketGroup*
    CComboBox m_cbPeriod;             // IDC_COMBO_PERIOD; item data const KlinePeriodItem*
    CProgressCtrl m_progress;         // IDC_PROGRESS; driven by the worker
    CTime m_tmBegin;                  // IDC_DATE_BEGIN
    CTime m_tmEnd;                    // IDC_DATE_END
    CString m_strFilePath;            // IDC_EDIT_FILE_PATH
    CString m_strFileType;            // IDC_COMBO_FILE_TYPE (text)
    CString m_strArgs;                // IDC_EDIT_ARGS
    CString m_strBoards;              // IDC_EDIT_BOARDS
    std::unique_ptr<CWinThread> m_pThread;  // the current run's thread; null once it has ended after its finish message
    CString m_strOutFile;             // written by the worker once the path is formed
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    IMarketGroup* m_pMarketGroup = nullptr;

    // Made by OnOK before the worker starts with copies of the settings: the worker reads the run, never
    // the boxes or the members above.
    std::unique_ptr<ExportRun> m_pRun;
    HWND m_hRunWnd = nullptr;  // the dialog window, target of the final posts
    // Set by the worker when the file could not be created or a write failed: the finish
    // handler then reports it and hands nothing to the shell.
    std::atomic<bool> m_bWriteFailed{false};

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    void OnBnClickedSelectBoard();
    void OnBnClickedSelectArg();
    void OnBnClickedChangePath();
    void OnDestroy();
    void OnClose();
    void OnCbnSelendokMarketGroup();
    LRESULT OnThreadOutputOk(WPARAM wParam, LPARAM lParam);

private:
    void LoadSettings();
    void SaveSettings();
    // Waits for the worker, serving its sent messages; true when it has ended.
    bool WaitForWorker(DWORD dwTimeoutMs);
    // Asks the run to stop and waits for its worker as long as that; the dialog is idle afterwards.
    void StopRun(DWORD dwTimeoutMs);
    // Hands the run its settings and starts its worker; false when either could not be done.
    bool StartRun(int nFirstDay, int nLastDay);
    // The path a run started now would write: what a failure before the run's own names.
    CString PlannedOutFile() const;
};

// The worker thread: RunExport, then the finish message and WM_CLOSE to m_hRunWnd.
UINT ExportThreadProc(LPVOID pParam);
