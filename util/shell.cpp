#include "util/shell.h"

#include <shlobj.h>

#include <cstring>

#include "util/path_text.h"
#include "util/shell_memory.h"

namespace {
int CALLBACK SelectStartFolder(HWND hWnd, UINT uMsg, LPARAM, LPARAM lpData) {
    if (uMsg == BFFM_INITIALIZED && lpData) SendMessageA(hWnd, BFFM_SETSELECTIONA, TRUE, lpData);
    return 0;
}

HGLOBAL AllocFilled(size_t nSize) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, nSize); }

// A movable block freed on every way out unless someone took it (h set to null).
struct ScopedGlobal {
    explicit ScopedGlobal(HGLOBAL h) : h(h) {}
    ~ScopedGlobal() {
        if (h) GlobalFree(h);
    }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;
    HGLOBAL h;
};

struct ScopedGlobalLock {
    explicit ScopedGlobalLock(HGLOBAL h) : h(h), p(GlobalLock(h)) {}
    ~ScopedGlobalLock() {
        if (p) GlobalUnlock(h);
    }
    ScopedGlobalLock(const ScopedGlobalLock&) = delete;
    ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;
    HGLOBAL h;
    void* p;
};
}  // namespace

int BrowseForFolder(const char* pszTitle, CString& strPath, HWND hOwner) {
    ShellAllocator allocator;
    if (!allocator.Get()) return browseFailed;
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
    ScopedItemList chosen(allocator.Get(), SHBrowseForFolderA(&bi));
    if (!chosen.pidl) return browseCancelled;
    char path[MAX_PATH] = "";
    if (!SHGetPathFromIDListA(chosen.pidl, path) || !path[0]) return browseFailed;
    strPath = path;
    if (!EndsWithBackslash(strPath)) strPath += "\\";
    return browseChosen;
}

bool CopyFilesToClipboard(const CStringList& paths) {
    if (paths.IsEmpty()) return false;
    size_t size = sizeof(DROPFILES) + 1;
    for (int i = 0; i < paths.GetCount(); ++i) size += (size_t)paths.GetAt(i).GetLength() + 1;
    ScopedGlobal drop(AllocFilled(size)), effect(AllocFilled(sizeof(DWORD)));
    if (!drop.h || !effect.h) return false;
    {
        ScopedGlobalLock dropBytes(drop.h), effectBytes(effect.h);
        if (!dropBytes.p || !effectBytes.p) return false;
        auto* files = (DROPFILES*)dropBytes.p;
        files->pFiles = sizeof(DROPFILES);  // the point, non-client and wide flags stay zero
        char* p = (char*)files + sizeof(DROPFILES);
        for (int i = 0; i < paths.GetCount(); ++i) {
            std::memcpy(p, paths.GetAt(i).GetString(), (size_t)paths.GetAt(i).GetLength() + 1);
            p += paths.GetAt(i).GetLength() + 1;
        }
        *(DWORD*)effectBytes.p = DROPEFFECT_COPY;
    }
    UINT cfEffect = RegisterClipboardFormatA("Preferred DropEffect");
    if (!cfEffect || !OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    // The clipboard owns a block only once it has taken it.
    bool ok = SetClipboardData(CF_HDROP, drop.h) != nullptr;
    if (ok) drop.h = nullptr;
    if (SetClipboardData(cfEffect, effect.h)) effect.h = nullptr;
    else ok = false;
    CloseClipboard();
    return ok;
}
