/*
 * Runs a modeless dialog and moves values between its controls and the members. CreateIndirect
 * hands the object to DialogProc, which stores it in the window at WM_INITDIALOG, sets m_hWnd and
 * calls OnInitDialog. Later messages go through Dispatch to OnWndMsg first, then to OnOK or
 * OnCancel. UpdateData calls DoDataExchange, where a derived class can use the DDX_ functions in
 * either direction.
 */
#include "fw/dialog.h"

#include <commctrl.h>

#include <cstdint>
#include <cstring>

#include "fw/winapp.h"

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Attaches once; later exchanges in either direction leave a wrapper that has a handle alone.
    if (!rControl.m_hWnd) rControl.m_hWnd = pDX->m_pDlgWnd->GetDlgItem(nIDC);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!h) return;
    if (pDX->m_bSaveAndValidate) value = CWnd::GetWindowTextOf(h);
    else ::SetWindowTextA(h, value);
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!h) return;
    if (pDX->m_bSaveAndValidate) {
        value = CWnd::GetWindowTextOf(h);
        return;
    }
    // The first entry that begins with the value is selected, else the value goes into the edit.
    if (::SendMessageA(h, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)value.GetString()) == CB_ERR)
        ::SetWindowTextA(h, value);
}

void DDX_DateTimeCtrl(CDataExchange* pDX, int nIDC, CTime& value) {
    HWND h = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!h) return;
    SYSTEMTIME st{};
    if (pDX->m_bSaveAndValidate) {
        if (::SendMessageA(h, DTM_GETSYSTEMTIME, 0, (LPARAM)&st) != GDT_VALID) return;
        CTime t(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
        if (t.GetTime() > 0) value = t;
        return;
    }
    std::tm tm;
    if (!value.GetLocalTm(tm)) return;
    st.wYear = (WORD)(tm.tm_year + 1900);
    st.wMonth = (WORD)(tm.tm_mon + 1);
    st.wDay = (WORD)tm.tm_mday;
    st.wDayOfWeek = (WORD)tm.tm_wday;
    st.wHour = (WORD)tm.tm_hour;
    st.wMinute = (WORD)tm.tm_min;
    st.wSecond = (WORD)tm.tm_sec;
    ::SendMessageA(h, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&st);
}

CDialog::~CDialog() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

BOOL CDialog::CreateIndirect(const void* pDialogTemplate, HWND hParent, const void* pDialogInit, HINSTANCE hInst) {
    if (!pDialogTemplate) return FALSE;
    // Must be set before the create call, as WM_INITDIALOG arrives inside it and OnInitDialog
    // reads this pointer.
    m_lpDialogInit = pDialogInit;
    HWND h = ::CreateDialogIndirectParamA(hInst, (LPCDLGTEMPLATEA)pDialogTemplate, hParent, DialogProc,
                                          (LPARAM)this);
    return h != nullptr;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (!m_hWnd) return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::EndDialog(int) {
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
}

BOOL CDialog::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    // DialogProc clears m_hWnd at WM_NCDESTROY, during this call, so a second call returns FALSE.
    return ::DestroyWindow(m_hWnd);
}

BOOL CDialog::ExecuteDlgInit(const void* pDialogInit) {
    if (!pDialogInit) return TRUE;
    const uint8_t* p = static_cast<const uint8_t*>(pDialogInit);
    for (;;) {
        WORD id;
        // A record is a 2-byte control id, a 2-byte message, a 4-byte length and the data; id 0
        // ends the list. Odd lengths leave later records unaligned, hence memcpy: with len 5 the
        // next record starts 13 bytes on.
        std::memcpy(&id, p, 2);
        if (id == 0) return TRUE;
        WORD msg;
        DWORD len;
        std::memcpy(&msg, p + 2, 2);
        std::memcpy(&len, p + 4, 4);
        const char* pData = reinterpret_cast<const char*>(p + 8);
        UINT realMsg = msg == 0x0403 ? CB_ADDSTRING : msg == 0x0401 ? LB_ADDSTRING : msg;
        if (HWND h = GetDlgItem(id)) ::SendMessageA(h, realMsg, 0, (LPARAM)pData);
        p += 8 + len;
    }
}

BOOL CDialog::OnInitDialog() {
    // The list entries go in first, because DDX_CBString can select only an entry that already
    // exists.
    ExecuteDlgInit(m_lpDialogInit);
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The map comes first, so a derived class can take IDOK or IDCANCEL itself. TRUE tells the
    // system only that the message was handled; its result goes into DWLP_MSGRESULT.
    if (OnWndMsg(msg, wParam, lParam, &result)) {
        if (m_hWnd) ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) { OnOK(); return TRUE; }
        if (LOWORD(wParam) == IDCANCEL) { OnCancel(); return TRUE; }
    }
    return FALSE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        if (msg == WM_INITDIALOG) {
            CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
            ::SetWindowLongPtrA(hWnd, DWLP_USER, (LONG_PTR)pDlg);
            pDlg->m_hWnd = hWnd;
            return pDlg->OnInitDialog();
        }
        CDialog* pDlg = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
        // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet.
        if (!pDlg) return FALSE;
        INT_PTR r = pDlg->Dispatch(msg, wParam, lParam);
        // The window's last message: the links are cleared first and PostNcDestroy runs at the
        // very end, since an override may delete the object; only the local r is used afterwards.
        if (msg == WM_NCDESTROY) {
            ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
            pDlg->m_hWnd = nullptr;
            pDlg->PostNcDestroy();
        }
        return r;
    } catch (...) {
        return FALSE;
    }
}
