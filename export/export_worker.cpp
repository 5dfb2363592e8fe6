// The worker thread of one export run: the run OnOK made, its file, writer and progress bar.
#include <windows.h>
#include <commctrl.h>

#include "export/dlg_output.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "fw/block_writer.h"
#include "plugin/module.h"
#include "sdk/host_call.h"
#include "sdk/module.h"

namespace {
// A posted message queue is finite: a final post waits for room while its window lives.
void PostUntilQueued(HWND hWnd, UINT msg, WPARAM wParam) {
    while (!PostMessageA(hWnd, msg, wParam, 0)) {
        if (!IsWindow(hWnd)) return;
        Sleep(10);
    }
}

// Posts the finish message and WM_CLOSE on every path out of the thread procedure.
class FinalPosts {
public:
    explicit FinalPosts(HWND hWnd) : m_hWnd(hWnd) {}
    ~FinalPosts() {
        if (!m_hWnd) return;
        PostUntilQueued(m_hWnd, g_nThreadOutputOkMsg, 0);
        PostUntilQueued(m_hWnd, WM_CLOSE, 0);
    }
    FinalPosts(const FinalPosts&) = delete;
    FinalPosts& operator=(const FinalPosts&) = delete;

private:
    HWND m_hWnd;
};

// The dialog's progress bar and the host's memory figure.
class DialogOutlet final : public ExportOutlet {
public:
    explicit DialogOutlet(CDlgOutPut& dlg) : m_dlg(dlg) {}
    bool BeginProgress(int nUpper) override {
        m_hProgress = m_dlg.m_progress.GetSafeHwnd();
        if (!m_hProgress) return false;
        m_dlg.m_progress.SetRange32(0, nUpper);
        m_dlg.m_progress.SetPos(0);
        m_dlg.m_progress.SetStep(1);  // the dialog turned busy before the worker started
        return true;
    }
    // Posted, never sent: the day loop does not wait for the user-interface thread.
    bool Advance(int nSteps) override {
        return PostMessageA(m_hProgress, PBM_DELTAPOS, (WPARAM)nSteps, 0) != FALSE;
    }
    unsigned int MemoryUsage() override {
        IPluginHost* pHost = g_pPluginHost;
        return pHost ? CallHost([=] { return pHost->GetMemoryUsage(); }) : 0;
    }
    // One reservation of the margin, given back at once: cheap, and it meets what the host's allocator
    // will meet, room in one piece rather than a total.
    bool AddressSpaceShort() override {
        void* p = VirtualAlloc(nullptr, kAddressSpaceMargin, MEM_RESERVE, PAGE_NOACCESS);
        if (!p) return true;
        VirtualFree(p, 0, MEM_RELEASE);
        return false;
    }

private:
    CDlgOutPut& m_dlg;
    HWND m_hProgress = nullptr;
};
}  // namespace

void CDlgOutPut::RunExport() {
    CExportFile file;
    CBlockWriter writer(CExportFile::WriteBlock, &file);  // after the file: it goes first; in line when no thread starts
    DialogOutlet outlet(*this);
    const ExportResult result = m_pRun->Go(file, writer, outlet, m_strOutFile);
    // The name the file has: the final one, or the temporary one when another file took the final name.
    if (!file.Path().IsEmpty()) m_strOutFile = file.Path();
    if (result == ExportResult::kOpenFailed || result == ExportResult::kWriteFailed || result == ExportResult::kFailed)
        m_bWriteFailed = true;
}

UINT ExportThreadProc(LPVOID pParam) {
    CDlgOutPut* pDlg = static_cast<CDlgOutPut*>(pParam);
    if (!pDlg) return 0;
    FinalPosts posts(pDlg->m_hRunWnd);
    try {
        pDlg->RunExport();
    } catch (...) {
        // Out of memory before the run began: a failure too. Nothing crosses into the system.
        pDlg->m_bWriteFailed = true;
    }
    return 0;
}
