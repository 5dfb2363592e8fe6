// CDialog: a dialog window made from an in-memory template. The window's user data holds the
// object; messages reach virtual handlers; no exception leaves the window procedure.
#pragma once
#include "fw/time.h"
#include "fw/wnd.h"

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CDialog* m_pDlgWnd;
};

// Data exchange, both directions. A control that is missing leaves the value as it is.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);        // attaches the wrapper
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);       // editable combo: its text
void DDX_DateTimeCtrl(CDataExchange* pDX, int nIDC, CTime& value);     // a date the local calendar rejects keeps the member

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr)
        : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}
    ~CDialog() override;  // destroys a window still alive (a derived class should do it first)

    // Modeless creation; pDialogInit is the template's initialisation data (resource type 240) or null.
    BOOL CreateIndirect(const void* pDialogTemplate, HWND hParent, const void* pDialogInit, HINSTANCE hInst);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void EndDialog(int nResult);  // modeless: hides the window, which stays
    BOOL DestroyWindow();
    // Sends the type-240 records to their controls (the 16-bit era's 0x0403 means CB_ADDSTRING).
    BOOL ExecuteDlgInit(const void* pDialogInit);

    UINT m_nIDHelp;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    virtual BOOL OnInitDialog();  // fills the init data, then loads the members into the controls
    virtual void OnOK();          // saves the controls into the members, then ends the dialog
    virtual void OnCancel();
    // The message map: true when the message was handled, with its result in *pResult.
    virtual bool OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
    virtual void PostNcDestroy() {}

    CWnd* m_pParentWnd;
    const void* m_lpDialogInit = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
};
