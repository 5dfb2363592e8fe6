/*
 * Shows a modal list built from a template in memory and returns the chosen index, or -1.
 * PickFromList writes the template and passes PickerProc a state on its own stack, which is valid
 * because the call returns only after the dialog has ended.
 */
#include "host/list_picker.h"

#include <cstring>

namespace {
const WORD kListId = 100;

struct PickerState {
    const std::string* title;
    const std::vector<std::string>* items;
};

// Appends to a dialog template: WORD-aligned, strings as UTF-16.
class TemplateWriter {
public:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) { Word(LOWORD(d)); Word(HIWORD(d)); }
    // The word is written before the test, so the terminating zero goes in too.
    void Text(const wchar_t* s) { do Word((WORD)*s); while (*s++); }
    // Each item must start on a DWORD boundary: after 25 words one zero is added, after 26 none.
    void AlignDword() { if (m_words.size() % 2) Word(0); }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const wchar_t* text) {
        AlignDword();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word((WORD)x), Word((WORD)y), Word((WORD)cx), Word((WORD)cy), Word(id);
        Word(0xFFFF), Word(atom);
        Text(text);
        Word(0);  // no creation data
    }
    const WORD* Data() const { return m_words.data(); }

private:
    std::vector<WORD> m_words;
};

INT_PTR CALLBACK PickerProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    try {
        switch (msg) {
        case WM_INITDIALOG: {
            const PickerState* st = reinterpret_cast<const PickerState*>(lParam);
            SetWindowTextA(hDlg, st->title->c_str());
            HWND list = GetDlgItem(hDlg, kListId);
            for (const std::string& item : *st->items) SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)item.c_str());
            // The first row is preselected so that OK has an answer at once; with an empty list OK
            // yields LB_ERR, which is -1 as for Cancel.
            SendMessageA(list, LB_SETCURSEL, 0, 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || (LOWORD(wParam) == kListId && HIWORD(wParam) == LBN_DBLCLK)) {
                EndDialog(hDlg, (INT_PTR)SendDlgItemMessageA(hDlg, kListId, LB_GETCURSEL, 0, 0));
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(hDlg, -1);
                return TRUE;
            }
            break;
        }
    } catch (...) {
        // An exception must not pass through the system's dialog code, so it ends the dialog as a
        // cancel.
        EndDialog(hDlg, -1);
    }
    return FALSE;
}
}  // namespace

int PickFromList(HWND hOwner, const std::string& title, const std::vector<std::string>& items) {
    TemplateWriter t;
    t.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    t.Dword(0);
    // Must equal the number of Item calls below.
    t.Word(3);  // items
    t.Word(0), t.Word(0), t.Word(200), t.Word(180);
    t.Word(0), t.Word(0);  // no menu, default class
    t.Text(L"");           // caption set from GBK at start
    // Size and face are read here because of DS_SETFONT; without that style they would be taken
    // for the first item.
    t.Word(9);
    t.Text(L"MS Shell Dlg");
    // No LBS_SORT: the row number has to stay the index into items.
    t.Item(LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 7, 186, 144, kListId, 0x0083, L"");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 86, 158, 50, 14, IDOK, 0x0080, L"确定");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 143, 158, 50, 14, IDCANCEL, 0x0080, L"取消");
    PickerState st{&title, &items};
    INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), (LPCDLGTEMPLATEA)t.Data(), hOwner, PickerProc,
                                        (LPARAM)&st);
    return r >= 0 && (size_t)r < items.size() ? (int)r : -1;
}
