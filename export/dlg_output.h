// Placeholder until the export dialog lands.
#pragma once
#include <windows.h>

class CDlgOutPut {
public:
    virtual ~CDlgOutPut() = default;
    BOOL IsRunning() const { return FALSE; }
};

// Deletes a dialog object once its worker (if any) has ended.
inline void DeleteExportDialog(CDlgOutPut* pDlg) { delete pDlg; }
