/*
 * Answers the shell's folder browser while the press that opened it is still waiting on the
 * calling thread. The caller fills a job, starts the answering thread and runs the opener; the
 * thread finds the browser's window, asks the shell for the display names along the path, walks
 * the tree by them and clicks OK, or Cancel on failure. The job is what the two threads share: its
 * inputs are set before the thread starts and its result is read after the thread has ended, so
 * only the opened flag has to be atomic.
 */
#include "host/folder_browser.h"

#include "fw/handle.h"

#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "host/session.h"

namespace {
struct BrowseJob {
    DWORD uiThread = 0;
    HWND hOwner = nullptr;
    std::string folder;   // Windows path, GBK
    std::atomic<bool> opened{false};  // the press that opens the browser has returned
    bool ok = false;
    std::string error;
};

// The shell chooses the form of a name: a string it allocated, freed here; a byte offset into the
// item list, so pidl must be the list the name was asked for; or text inside the STRRET itself.
std::string StrRetText(STRRET& sr, LPCITEMIDLIST pidl) {
    switch (sr.uType) {
    case STRRET_WSTR: {
        char buf[MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, sr.pOleStr, -1, buf, sizeof buf, nullptr, nullptr);
        CoTaskMemFree(sr.pOleStr);
        return buf;
    }
    case STRRET_OFFSET: return reinterpret_cast<const char*>(pidl) + sr.uOffset;
    case STRRET_CSTR: return sr.cStr;
    default: return std::string();
    }
}

// Display names from the desktop down to the folder, as the browser's tree shows them.
bool FolderChain(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    IShellFolder* pDesktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&pDesktop))) { error = "no desktop folder"; return false; }
    std::vector<wchar_t> wide(folder.size() + 1);
    int wn = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), (int)wide.size());
    if (wn <= 0) { pDesktop->Release(); error = "bad folder text"; return false; }
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(pDesktop->ParseDisplayName(nullptr, nullptr, wide.data(), nullptr, &pidl, nullptr)) || !pidl) {
        pDesktop->Release();
        error = "the shell does not know " + folder;
        return false;
    }
    IShellFolder* pParent = pDesktop;
    // The walk releases each parent as it steps down, so the desktop needs a second reference to
    // last until the final Release.
    pParent->AddRef();
    bool ok = true;
    // An item list is a run of records that each begin with their size in bytes, ended by a size
    // of 0. The desktop's own list is empty: names stays empty and the tree's root is the answer.
    for (LPCITEMIDLIST p = pidl; p->mkid.cb; p = (LPCITEMIDLIST)((const BYTE*)p + p->mkid.cb)) {
        // one id alone, relative to the folder above it
        std::vector<BYTE> one(p->mkid.cb + sizeof(USHORT), 0);
        // The two zero bytes left behind the copy are the terminator that makes this one record a
        // list of its own.
        memcpy(one.data(), p, p->mkid.cb);
        LPCITEMIDLIST child = (LPCITEMIDLIST)one.data();
        STRRET sr = {};
        if (FAILED(pParent->GetDisplayNameOf(child, SHGDN_NORMAL, &sr))) { ok = false; error = "no display name"; break; }
        names.push_back(StrRetText(sr, child));
        IShellFolder* pNext = nullptr;
        if (FAILED(pParent->BindToObject(child, nullptr, IID_IShellFolder, (void**)&pNext)) || !pNext) {
            ok = false;
            error = "cannot open a folder on the way";
            break;
        }
        pParent->Release();
        pParent = pNext;
    }
    pParent->Release();
    CoTaskMemFree(pidl);
    pDesktop->Release();
    return ok;
}

// The tree belongs to another thread but to the same process, so it can write straight into this
// buffer.
std::string TreeItemText(HWND hTree, HTREEITEM item) {
    char text[MAX_PATH] = {};
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    SendMessageA(hTree, TVM_GETITEMA, 0, (LPARAM)&tv);
    return text;
}

// The expand comes first because the browser fills in a folder's children when it is opened. It is
// sent, so the tree has handled it before the children are walked. Case is ignored and the first
// match wins.
HTREEITEM FindChild(HWND hTree, HTREEITEM parent, const std::string& name) {
    SendMessageA(hTree, TVM_EXPAND, TVE_EXPAND, (LPARAM)parent);
    for (HTREEITEM c = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)parent); c;
         c = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)c))
        if (lstrcmpiA(TreeItemText(hTree, c).c_str(), name.c_str()) == 0) return c;
    return nullptr;
}

struct BrowserSearch { HWND owner, found; };

BOOL CALLBACK MatchBrowser(HWND h, LPARAM p) {
    BrowserSearch* f = reinterpret_cast<BrowserSearch*>(p);
    if (!IsDialogWindow(h) || GetWindow(h, GW_OWNER) != f->owner || !IsWindowVisible(h)) return TRUE;
    if (!FindWindowExA(h, nullptr, WC_TREEVIEWA, nullptr)) return TRUE;
    f->found = h;
    return FALSE;
}

HWND FindBrowser(DWORD thread, HWND hOwner) {
    BrowserSearch f{hOwner, nullptr};
    EnumThreadWindows(thread, MatchBrowser, (LPARAM)&f);
    return f.found;
}

DWORD WINAPI AnswerBrowser(LPVOID p) {
    BrowseJob* job = static_cast<BrowseJob*>(p);
    OleInitialize(nullptr);
    // No deadline: a browser slow to come up (a busy machine) waits for an answer as long as it is open,
    // so giving up on it would leave it open for good. The press returning without one is the only sign
    // that none is coming.
    HWND hBrowser = nullptr;
    // The flag is read before the search, so one more search follows the press's return; the other
    // order could give up on a search made before it.
    for (bool last = false; !hBrowser && !last; Sleep(20)) {
        last = job->opened.load();
        hBrowser = FindBrowser(job->uiThread, job->hOwner);
    }
    if (!hBrowser) {
        job->error = "the folder browser did not open";
        OleUninitialize();
        return 0;
    }
    HWND hTree = FindWindowExA(hBrowser, nullptr, WC_TREEVIEWA, nullptr);
    std::vector<std::string> names;
    HTREEITEM item = nullptr;
    if (FolderChain(job->folder, names, job->error)) {
        item = (HTREEITEM)SendMessageA(hTree, TVM_GETNEXTITEM, TVGN_ROOT, 0);  // the desktop
        for (size_t i = 0; item && i < names.size(); ++i) {
            item = FindChild(hTree, item, names[i]);
            if (!item) job->error = "no \"" + names[i] + "\" in the folder browser";
        }
    }
    if (item) {
        SendMessageA(hTree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
        job->ok = true;
    }
    // A failed walk must still close the browser, or the press on the other thread would go on
    // waiting.
    if (HWND h = GetDlgItem(hBrowser, job->ok ? IDOK : IDCANCEL)) SendMessageA(h, BM_CLICK, 0, 0);
    else SendMessageA(hBrowser, WM_COMMAND, job->ok ? IDOK : IDCANCEL, 0);
    OleUninitialize();
    return 0;
}
}  // namespace

bool AnswerFolderBrowser(HWND hOwner, const std::string& folder, const std::function<void()>& open,
                         std::string& error) {
    BrowseJob job;
    job.uiThread = GetCurrentThreadId();
    job.hOwner = hOwner;
    job.folder = folder;
    CHandle h(CreateThread(nullptr, 0, AnswerBrowser, &job, 0, nullptr));
    // Without a thread the browser is not opened at all, as nobody would answer it.
    if (!h.IsValid()) { error = "no thread for the folder browser"; return false; }
    open();
    job.opened = true;
    // The browser returned, or never came; its answering thread is done or about to be.
    PumpUntil([&] { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }, INFINITE);
    error = job.error;
    return job.ok;
}
