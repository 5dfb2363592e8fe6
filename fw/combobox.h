// CComboBox: one combo box; each member sends one message and returns its answer.
#pragma once
#include "fw/wnd.h"

// Turns each list operation into a message to the control, which alone holds the entries, the
// selection and the item data; nothing is cached here.
class CComboBox : public CWnd {
public:
    int GetCount() const { return (int)SendMessage(CB_GETCOUNT); }
    int GetCurSel() const { return (int)SendMessage(CB_GETCURSEL); }  // CB_ERR (-1) when none
    int SetCurSel(int nSelect) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)nSelect); }
    int AddString(const char* psz) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)psz); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    DWORD_PTR GetItemData(int nIndex) const { return (DWORD_PTR)SendMessage(CB_GETITEMDATA, (WPARAM)nIndex); }
    int SetItemData(int nIndex, DWORD_PTR data) { return (int)SendMessage(CB_SETITEMDATA, (WPARAM)nIndex, (LPARAM)data); }
    // Pointers travel through the same per-item slot as GetItemData and SetItemData, so an entry
    // holds one or the other, never both.
    void* GetItemDataPtr(int nIndex) const { return (void*)GetItemData(nIndex); }
    int SetItemDataPtr(int nIndex, void* p) { return SetItemData(nIndex, (DWORD_PTR)p); }
};
