#include "util/shell.h"

#include <shlobj.h>

#include <cstring>

#include "util/path_text.h"

namespace {
int CALLBACK SelectStartFolder(HWND hWnd, UINT uMsg, LPARAM, LPARAM lpData) {
    if (uMsg == BFFM_INITIALIZED && lpData) SendMessageA(hWnd, BFFM_SETSELECTIONA, TRUE, lpData);
    return 0;
}

HGLOBAL AllocFilled(size_t nSize) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, nSize); }
}  // namespace

int BrowseForFolder(const char* pszTitle, CString& strPath, HWND hOwner) {
    IMalloc* pMalloc = nullptr;
    if (FAILED(SHGetMalloc(&pMalloc)) || !pMalloc) return browseFailed;
    char display[MAX_PATH] = "";
    BROWSEINFOA bi{};
    bi.hwndOwner = hOwner;
    bi.pszDisplayName = display;
    bi.lpszTitle = pszTitle;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    if (!strPath.IsEmpty()) {
        bi.lpfn = SelectStartFolder;
        bi.lParam = (LPARAM)strPath.GetString();
    }
    LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
    if (!pidl) {
        pMalloc->Release();
        return browseCancelled;
    }
    char path[MAX_PATH] = "";
    BOOL converted = SHGetPathFromIDListA(pidl, path);
    pMalloc->Free(pidl);
    pMalloc->Release();
    if (!converted || !path[0]) return browseFailed;
    strPath = path;
    if (!EndsWithBackslash(strPath)) strPath += "\\";
    return browseChosen;
}

bool CopyFilesToClipboard(const CStringList& paths) {
    if (paths.IsEmpty()) return false;
    size_t size = sizeof(DROPFILES) + 1;
    for (int i = 0; i < paths.GetCount(); ++i) size += (size_t)paths.GetAt(i).GetLength() + 1;
    HGLOBAL hDrop = AllocFilled(size), hEffect = AllocFilled(sizeof(DWORD));
    bool filled = false;
    if (hDrop && hEffect) {
        auto* drop = (DROPFILES*)GlobalLock(hDrop);
        auto* effect = (DWORD*)GlobalLock(hEffect);
        if (drop && effect) {
            drop->pFiles = sizeof(DROPFILES);  // the point, non-client and wide flags stay zero
            char* p = (char*)drop + sizeof(DROPFILES);
            for (int i = 0; i < paths.GetCount(); ++i) {
                std::memcpy(p, paths.GetAt(i).GetString(), (size_t)paths.GetAt(i).GetLength() + 1);
                p += paths.GetAt(i).GetLength() + 1;
            }
            *effect = DROPEFFECT_COPY;
            filled = true;
        }
        if (drop) GlobalUnlock(hDrop);
        if (effect) GlobalUnlock(hEffect);
    }
    UINT cfEffect = RegisterClipboardFormatA("Preferred DropEffect");
    if (!filled || !cfEffect || !OpenClipboard(nullptr)) {
        if (hDrop) GlobalFree(hDrop);
        if (hEffect) GlobalFree(hEffect);
        return false;
    }
    EmptyClipboard();
    // The clipboard owns a block only once it has taken it.
    bool ok = SetClipboardData(CF_HDROP, hDrop) != nullptr;
    if (!ok) GlobalFree(hDrop);
    if (!SetClipboardData(cfEffect, hEffect)) {
        GlobalFree(hEffect);
        ok = false;
    }
    CloseClipboard();
    return ok;
}
