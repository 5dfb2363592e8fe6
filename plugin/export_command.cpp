// Command 1: one export dialog at a time.
#include "export/dlg_output.h"
#include "plugin/globals.h"
#include "plugin/plugin_object.h"

void CQELDataExportObject::OpenExportDialog() {
    if (m_pDlgOutPut) {
        // Its window first (a stop and a bounded wait), then the object once its worker has ended.
        CDlgOutPut* pOld = m_pDlgOutPut;
        m_pDlgOutPut = nullptr;
        pOld->DestroyWindow();
        DeleteExportDialog(pOld);
    }
    m_pDlgOutPut = new CDlgOutPut(nullptr);
    CWnd mainWnd(g_pPluginHost->GetMainWindow());
    m_pDlgOutPut->CreateFromHostTemplate(&mainWnd);
    m_pDlgOutPut->ShowWindow(SW_SHOW);
    m_pDlgOutPut->CenterWindow();
}
