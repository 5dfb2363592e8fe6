// The support library's shell, clipboard and window utilities under Wine: the real clipboard,
// the shell's dialogs (answered from a watcher thread) and a real dialog rescaled.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fw/handle.h"
#include "util/file_list.h"
#include "util/folder.h"
#include "util/layout.h"
#include "util/shell.h"

namespace {
// Any attributes count, so a folder exists as much as a file does, and a path whose attributes
// can't be read counts as absent.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The process id in the name keeps test programs running side by side out of each other's folder.
// GetTempPathA ends its result with a backslash, so the name is joined straight on, and the
// returned path ends with one too, so callers can append a bare file name.
std::string MakeTempFolder(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string root = std::string(temp) + name + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryPath(root.c_str());
    return root;
}

// The file is opened without sharing, so the handle has to be closed before the caller hands the
// path to the shell, which could not move the file while it is held.
void Put(const std::string& path, const std::string& bytes) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    h.Close();
}

// The text of the item selected in a dialog's tree (the folder browser's), empty when it has none.
// Asked with a timeout: a box busy refilling its tree must not hang the watcher.
std::string SelectedTreeText(HWND hDialog) {
    // The tree may sit directly in the dialog or one level down inside a child, so the dialog is
    // tried first and then each direct child until one yields a tree.
    HWND tree = FindWindowExA(hDialog, nullptr, "SysTreeView32", nullptr);
    for (HWND child = FindWindowExA(hDialog, nullptr, nullptr, nullptr); !tree && child;
         child = FindWindowExA(hDialog, child, nullptr, nullptr))
        tree = FindWindowExA(child, nullptr, "SysTreeView32", nullptr);
    if (!tree) return std::string();
    DWORD_PTR item = 0;
    // The send returns zero when it times out, and the item is zero when nothing is selected; both
    // end as an empty string.
    if (!SendMessageTimeoutA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_ABORTIFHUNG, 1000, &item) || !item)
        return std::string();
    char text[MAX_PATH] = "";
    TVITEMA tv{};
    // The tree fills the buffer through a plain pointer, which works only because the dialog
    // belongs to this process, as Visit checks before calling here. The buffer starts empty, so a
    // failed query gives an empty string.
    tv.mask = TVIF_TEXT;
    tv.hItem = (HTREEITEM)item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(tree, TVM_GETITEMA, 0, (LPARAM)&tv, SMTO_ABORTIFHUNG, 1000, &ignored);
    return text;
}

// Presses a button in every dialog box this process shows until stopped; keeps each box's caption.
// With a selection given, a box is answered once its tree has that item selected (the folder
// browser selects its start folder as it opens), or after 30 s with whatever it shows, so a
// box that never gets there fails the test's check instead of hanging it.
class DialogAnswerer {
public:
    // The watcher starts running inside the constructor, so a box shown right afterwards is
    // already covered. With no selection given, a box is answered the first time it is seen.
    explicit DialogAnswerer(int nButton, std::string selection = std::string())
        : m_button(nButton), m_selection(std::move(selection)), m_thread([this] { Run(); }) {}
    ~DialogAnswerer() { Stop(); }
    // Can be called more than once, as the destructor calls it again: the joinable test skips the
    // second join. After the join Visit runs no more, which is what makes the plain string members
    // readable without a lock.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<std::string> captions;  // read once stopped, or from the test thread once answered
    std::string selected;               // read once stopped: the tree's selected item when last looked at
    std::atomic<int> answered{0};

private:
    // Runs on the watcher thread, once for each top-level window. It returns TRUE in every case so
    // the enumeration goes on and several open boxes can be handled in one round.
    static BOOL CALLBACK Visit(HWND hWnd, LPARAM lp) {
        auto* self = (DialogAnswerer*)lp;
        DWORD pid = 0;
        GetWindowThreadProcessId(hWnd, &pid);
        char cls[32] = "";
        GetClassNameA(hWnd, cls, sizeof cls);
        // #32770 is the window class of standard dialog boxes. The process test keeps the watcher
        // from pressing buttons in other programs, and the visibility test passes over a box that
        // is still being set up.
        if (pid == GetCurrentProcessId() && lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(hWnd)) {
            if (!self->m_selection.empty()) {
                self->selected = SelectedTreeText(hWnd);
                // A nonzero comparison means the names differ, ignoring case. Once the deadline
                // has passed, the first half is false and the button is pressed whatever is
                // selected.
                if (std::chrono::steady_clock::now() < self->m_giveUp &&
                    lstrcmpiA(self->selected.c_str(), self->m_selection.c_str()))
                    return TRUE;  // not there yet: asked again on the next round
            }
            char caption[256] = "";
            GetWindowTextA(hWnd, caption, sizeof caption);
            self->captions.push_back(caption);
            // Posted rather than sent, so the watcher does not wait while the box acts on the
            // click. A box still visible on the next round is pressed again and its caption is
            // stored again.
            PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(self->m_button, BN_CLICKED),
                         (LPARAM)GetDlgItem(hWnd, self->m_button));
            // Counted after the caption is stored, so a thread that sees the new count also sees
            // that caption.
            ++self->answered;
        }
        return TRUE;
    }
    void Run() {
        while (!m_stop) {
            EnumWindows(Visit, (LPARAM)this);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    int m_button;
    std::string m_selection;
    // The 30 seconds run from construction, not from the moment a box appears.
    std::chrono::steady_clock::time_point m_giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> m_stop{false};
    // Must stay the last member: members are initialised in declaration order, and Run reads the
    // ones above as soon as the thread starts.
    std::thread m_thread;
};
}  // namespace

TEST(UtilClipboard, TwoOneLetterPathsMakeA25ByteFileDrop) {
    CStringList paths;
    paths.AddTail("a");
    paths.AddTail("b");
    ASSERT_TRUE(CopyFilesToClipboard(paths));

    ASSERT_TRUE(OpenClipboard(nullptr)) << "the clipboard cannot be opened to read it back";
    ASSERT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    // The handle stays the clipboard's property, so the test locks and unlocks it but never frees
    // it, and uses it only until CloseClipboard.
    HANDLE hDrop = GetClipboardData(CF_HDROP);
    ASSERT_NE(hDrop, nullptr);
    EXPECT_EQ(GlobalSize(hDrop), 25u);
    // If the lock fails the block stays all zero, so the comparison below fails instead of reading
    // through a null pointer.
    std::vector<unsigned char> block(25);
    if (auto* p = (const unsigned char*)GlobalLock(hDrop)) {
        block.assign(p, p + 25);
        GlobalUnlock(hDrop);
    }
    // A 20-byte DROPFILES header whose first field is the offset of the names, then each name with
    // its zero, then one more zero to end the list: 20 + 2 + 2 + 1 = 25.
    const unsigned char want[25] = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0, 0};
    EXPECT_EQ(block, std::vector<unsigned char>(want, want + 25));
    char name[8] = "";
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    EXPECT_EQ(DragQueryFileA((HDROP)hDrop, 0xFFFFFFFF, nullptr, 0), 2u);
    DragQueryFileA((HDROP)hDrop, 1, name, sizeof name);
    EXPECT_STREQ(name, "b");

    // Registering a name that is already registered returns the same format number, so this finds
    // the data stored under that name.
    UINT cfEffect = RegisterClipboardFormatA("Preferred DropEffect");
    HANDLE hEffect = GetClipboardData(cfEffect);
    ASSERT_NE(hEffect, nullptr);
    EXPECT_GE(GlobalSize(hEffect), 4u);
    if (auto* effect = (const DWORD*)GlobalLock(hEffect)) {
        EXPECT_EQ(*effect, (DWORD)DROPEFFECT_COPY);
        GlobalUnlock(hEffect);
    }
    CloseClipboard();
}

TEST(UtilClipboard, EmptyListOrBusyClipboardIsRefused) {
    CStringList none;
    EXPECT_FALSE(CopyFilesToClipboard(none));

    CStringList paths;
    paths.AddTail("c:\\x.txt");
    // Another thread holds the clipboard open, so the call cannot open it.
    CHandle opened(CreateEventA(nullptr, TRUE, FALSE, nullptr)), done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread holder([&] {
        // The clipboard is refused while a different window has it open, so the holder opens it
        // for a message-only window of its own, created on the thread that will also close the
        // clipboard and destroy the window.
        HWND owner = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        BOOL held = OpenClipboard(owner);
        SetEvent(opened);
        // The wait is bounded, so the thread ends even if it is never signalled.
        WaitForSingleObject(done, 10000);
        if (held) CloseClipboard();
        DestroyWindow(owner);
    });
    WaitForSingleObject(opened, 10000);
    EXPECT_FALSE(CopyFilesToClipboard(paths));
    // The order matters: signal, join, then close the events. Closing them first would take the
    // handle away from a thread still waiting on it.
    SetEvent(done);
    holder.join();
    opened.Close();
    done.Close();
    EXPECT_TRUE(CopyFilesToClipboard(paths));  // and once it is free again, it can
}

// Cancelling must leave the path as it was. Choosing the start folder, passed without its final
// backslash, must return it with one: C:\qelbrowse-12 comes back as C:\qelbrowse-12\.
TEST(UtilShell, FolderBrowserReportsChoiceAndCancel) {
    // Not under the temp folder: the box finds its start folder by ID lists that carry each folder's
    // modification time, and other tests running beside this one change the temp folder's all the time.
    std::string start = "C:\\qelbrowse-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryPath(start.c_str())) << start;
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    CString path = start.c_str();
    {
        // The inner scope stops this watcher before the next one starts; otherwise both would
        // answer the second box, and this one would cancel it.
        DialogAnswerer cancel(IDCANCEL);
        EXPECT_EQ(BrowseForFolder("Pick", path, nullptr), (int)browseCancelled);
    }
    EXPECT_EQ(path.str(), start);
    {
        // The backslash has to go before the last name is cut out: after a trailing one rfind
        // would leave an empty name, and an empty selection makes the watcher press at once
        // instead of waiting.
        const std::string folder = start.substr(0, start.size() - 1);  // the start folder without its backslash
        DialogAnswerer ok(IDOK, folder.substr(folder.rfind('\\') + 1));
        path = folder.c_str();
        EXPECT_EQ(BrowseForFolder("Pick", path, nullptr), (int)browseChosen);
        // The watcher writes the selected text without a lock, so it is stopped before the text is
        // read.
        ok.Stop();
        EXPECT_EQ(lstrcmpiA(ok.selected.c_str(), folder.substr(folder.rfind('\\') + 1).c_str()), 0)
            << "the box never showed its start folder selected; it showed \"" << ok.selected << "\"";
    }
    EXPECT_EQ(lstrcmpiA(path, start.c_str()), 0) << path.str();
    DeleteFolderTree(start.c_str(), true);
    OleUninitialize();
}

TEST(UtilShell, RecycledFilesGoToTheTrash) {
    // Wine's trash follows XDG_DATA_HOME: point it into this build folder, never a real trash.
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string build(exe);
    build = build.substr(0, build.find_last_of('\\'));  // .../win32
    build = build.substr(0, build.find_last_of('\\'));
    // Wine normally maps Z: to the Unix root, so dropping the two drive characters and turning the
    // slashes gives the Unix path: Z:\b\win32\t.exe leads to /b/xdg-data.
    if (build.size() < 3 || (build[0] != 'Z' && build[0] != 'z') || build[1] != ':')
        GTEST_SKIP() << "the test program does not run from a Z: path, so the trash cannot be placed: " << exe;
    std::string unixData = build.substr(2) + "\\xdg-data";
    for (char& c : unixData)
        if (c == '\\') c = '/';
    CreateDirectoryPath((build + "\\xdg-data\\Trash\\files\\").c_str());
    CreateDirectoryPath((build + "\\xdg-data\\Trash\\info\\").c_str());
    SetEnvironmentVariableA("XDG_DATA_HOME", unixData.c_str());

    std::string root = MakeTempFolder("qelrecycle-");
    std::string trash = build + "\\xdg-data\\Trash\\";
    // Creates a one-byte file and recycles it, either by calling the shell directly or through
    // RecycleFiles. Both report success as zero, and the watcher answers Yes should a confirmation
    // appear.
    auto recycle = [&](const std::string& name, bool viaShell) {
        Put(root + name, "r");
        // The shell reads a list of zero-ended names that stops at an empty one, so a single name
        // needs two zeros at its end.
        std::string list = root + name + '\0';  // the second zero comes from c_str()
        DialogAnswerer yes(IDYES);
        if (!viaShell) return RecycleFiles(list.c_str());
        SHFILEOPSTRUCTA op{};
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT;
        return SHFileOperationA(&op);
    };
    // Tells whether the file reached the trash, then removes it and its .trashinfo record so that
    // nothing is left behind.
    auto takeOut = [&](const std::string& name) {
        bool there = Exists(trash + "files\\" + name);
        DeleteFileA((trash + "files\\" + name).c_str());
        DeleteFileA((trash + "info\\" + name + ".trashinfo").c_str());
        return there;
    };
    // First see whether the shell itself keeps recycled files here.
    std::string stamp = std::to_string(GetTickCount());
    recycle("probe-" + stamp, true);
    // Without this probe, a shell that keeps no trash here would look like a failure of
    // RecycleFiles.
    if (!takeOut("probe-" + stamp)) {
        DeleteFolderTree(root.c_str(), true);
        GTEST_SKIP() << "Wine's shell keeps no recycled files under " << unixData << "/Trash here";
    }
    std::string name = "recycled-" + stamp + ".txt";
    EXPECT_EQ(recycle(name, false), 0);
    EXPECT_FALSE(Exists(root + name));
    EXPECT_TRUE(takeOut(name)) << "deleted, not recycled";
    DeleteFolderTree(root.c_str(), true);
}

namespace {
// An in-memory dialog template: header, then items, each on a DWORD boundary.
struct Template {
    std::vector<WORD> w;
    // The vector holds 16-bit words, so an odd count means the next entry would start off a DWORD
    // boundary, and one zero word corrects it.
    void Align() {
        if (w.size() % 2) w.push_back(0);
    }
    // Low word first, the order in which a DWORD lies in memory on Windows.
    void Dword(DWORD d) {
        w.push_back(LOWORD(d));
        w.push_back(HIWORD(d));
    }
    // An empty string becomes a single zero word, which the template format reads as no text.
    void Text(const wchar_t* s) {
        for (; *s; ++s) w.push_back((WORD)*s);
        w.push_back(0);
    }
    // The order of the pushes is the template's binary layout: style, extended style, position and
    // size in dialog units, id, class, title, creation data size. Changing it makes the dialog
    // manager misread every later item.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, const wchar_t* cls, const wchar_t* title) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        for (short v : {x, y, cx, cy}) w.push_back((WORD)v);
        w.push_back(id);
        Text(cls);
        Text(title);
        w.push_back(0);  // no creation data
    }
};

// The owner-drawn list asks for its item height while it is being created. The 16 pixels given
// here are the starting value that the test later expects to find scaled.
INT_PTR CALLBACK LayoutProc(HWND, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_MEASUREITEM) {
        ((MEASUREITEMSTRUCT*)lp)->itemHeight = 16;
        return TRUE;
    }
    return FALSE;
}

RECT RectIn(HWND hWnd, HWND hParent) {
    RECT rc;
    GetWindowRect(hWnd, &rc);
    // A RECT is two points laid end to end, so mapping two points converts both corners from
    // screen to parent coordinates.
    MapWindowPoints(nullptr, hParent, (POINT*)&rc, 2);
    return rc;
}

TEXTMETRICA Measure(HWND hWnd, HFONT hFont) {
    TEXTMETRICA tm{};
    HDC dc = GetDC(hWnd);
    HGDIOBJ old = SelectObject(dc, hFont);
    GetTextMetricsA(dc, &tm);
    // The old font is put back before the DC is released, so the measured font is no longer
    // selected and can be deleted later.
    SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
    return tm;
}
}  // namespace

TEST(UtilLayout, DialogIsRescaledByTheMeasuredFontRatios) {
    // The list view's window class has to be registered before the dialog is created, or creating
    // that item fails and the dialog with it.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    Template t;
    t.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME);
    t.Dword(0);
    // Must equal the number of Item calls below, since the dialog manager reads exactly this many.
    t.w.push_back(6);  // items
    for (short v : {10, 10, 220, 150}) t.w.push_back((WORD)v);
    t.w.push_back(0);  // no menu
    t.w.push_back(0);  // standard class
    t.Text(L"Layout");
    // The point size and face name are present because DS_SETFONT is set; without that style these
    // words would be taken for the first item.
    t.w.push_back(8);
    t.Text(L"Tahoma");
    t.Item(BS_PUSHBUTTON, 10, 10, 50, 14, 100, L"BUTTON", L"OK");
    t.Item(WS_BORDER | ES_AUTOHSCROLL, 10, 30, 80, 12, 101, L"EDIT", L"");
    t.Item(CBS_DROPDOWNLIST | WS_VSCROLL, 10, 50, 80, 60, 102, L"COMBOBOX", L"");
    // LBS_NOINTEGRALHEIGHT stops the list from snapping its height to whole items, which would
    // spoil the exact size comparison below.
    t.Item(LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_BORDER, 110, 10, 60, 50, 103, L"LISTBOX", L"");
    t.Item(LVS_REPORT | WS_BORDER, 110, 70, 90, 50, 104, L"SysListView32", L"");
    t.Item(SS_LEFT, 10, 80, 80, 40, 105, L"STATIC", L"");
    t.Align();
    HWND dlg = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), (LPCDLGTEMPLATEA)t.w.data(), nullptr,
                                          LayoutProc, 0);
    ASSERT_NE(dlg, nullptr) << "dialog creation failed, error " << GetLastError();
    HWND button = GetDlgItem(dlg, 100), combo = GetDlgItem(dlg, 102), list = GetDlgItem(dlg, 103),
         view = GetDlgItem(dlg, 104), box = GetDlgItem(dlg, 105);
    // A grandchild of the dialog, placed relative to the static control, so the test also covers
    // windows that are not direct children.
    HWND nested = CreateWindowA("BUTTON", "in", WS_CHILD | WS_VISIBLE, 5, 6, 40, 20, box, (HMENU)106, nullptr, nullptr);
    ASSERT_TRUE(nested && combo && list && view);
    LVCOLUMNA col{};
    col.mask = LVCF_WIDTH;
    col.cx = 50;
    SendMessageA(view, LVM_INSERTCOLUMNA, 0, (LPARAM)&col);
    col.cx = 70;
    SendMessageA(view, LVM_INSERTCOLUMNA, 1, (LPARAM)&col);

    HFONT oldFont = (HFONT)SendMessageA(dlg, WM_GETFONT, 0, 0);
    // A negative height asks for a character height of 22 pixels rather than a cell height.
    HFONT newFont = CreateFontA(-22, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    ASSERT_TRUE(oldFont && newFont);
    TEXTMETRICA tmOld = Measure(dlg, oldFont), tmNew = Measure(dlg, newFont);
    int xN = tmNew.tmAveCharWidth, xD = tmOld.tmAveCharWidth;
    int yN = tmNew.tmHeight + tmNew.tmExternalLeading, yD = tmOld.tmHeight + tmOld.tmExternalLeading;
    ASSERT_GT(xN, xD) << "the larger font measures no wider";
    ASSERT_GT(yN, yD);
    // MulDiv rounds to the nearest integer: with a ratio of 5/3, 4 becomes 7 and 8 becomes 13.
    auto X = [&](int v) { return MulDiv(v, xN, xD); };
    auto Y = [&](int v) { return MulDiv(v, yN, yD); };

    RECT win0, client0, dropped0;
    GetWindowRect(dlg, &win0);
    GetClientRect(dlg, &client0);
    struct Child {
        HWND hWnd, hParent;
        RECT before;
    };
    std::vector<Child> children;
    // The combo box is left out and measured separately, because the height check used for these
    // children does not suit it.
    for (HWND c : {button, GetDlgItem(dlg, 101), list, view, box}) children.push_back({c, dlg, RectIn(c, dlg)});
    children.push_back({nested, box, RectIn(nested, box)});
    RECT combo0 = RectIn(combo, dlg);
    SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)&dropped0);
    int itemHeight0 = (int)SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
    ASSERT_EQ(itemHeight0, 16);

    RescaleWindowFont(dlg, oldFont, newFont);

    RECT win1, client1;
    GetWindowRect(dlg, &win1);
    GetClientRect(dlg, &client1);
    EXPECT_EQ(client1.right, X(client0.right));
    EXPECT_EQ(client1.bottom, Y(client0.bottom));
    // Only the client area follows the font; the caption and borders must keep their thickness, so
    // window size minus client size is compared before and after.
    EXPECT_EQ((win1.right - win1.left) - client1.right, (win0.right - win0.left) - client0.right) << "frame width";
    EXPECT_EQ((win1.bottom - win1.top) - client1.bottom, (win0.bottom - win0.top) - client0.bottom) << "frame height";
    // Left plus right is twice the centre, so a difference of 2 allows the centre to move by one
    // pixel.
    EXPECT_LE(std::abs((win1.left + win1.right) - (win0.left + win0.right)), 2) << "horizontal centre";
    EXPECT_LE(std::abs((win1.top + win1.bottom) - (win0.top + win0.bottom)), 2) << "vertical centre";

    for (const Child& c : children) {
        RECT r = RectIn(c.hWnd, c.hParent);
        int id = GetDlgCtrlID(c.hWnd);
        EXPECT_EQ(r.left, X(c.before.left)) << id;
        EXPECT_EQ(r.top, Y(c.before.top)) << id;
        // Edges are scaled and the size is their difference, which can differ from scaling the
        // size itself: at 5/3, edges 4 and 8 become 7 and 13, a width of 6, while X(4) is 7.
        EXPECT_EQ(r.right - r.left, X(c.before.right) - X(c.before.left)) << id;
        EXPECT_EQ(r.bottom - r.top, Y(c.before.bottom) - Y(c.before.top)) << id;
        EXPECT_EQ((HFONT)SendMessageA(c.hWnd, WM_GETFONT, 0, 0), newFont) << id;
    }
    RECT combo1 = RectIn(combo, dlg), dropped1;
    EXPECT_EQ(combo1.left, X(combo0.left));
    EXPECT_EQ(combo1.top, Y(combo0.top));
    EXPECT_EQ(combo1.right, X(combo0.right));
    // Wine and Windows disagree on what the open-state rectangle includes; either way it must grow.
    SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)&dropped1);
    EXPECT_GT(dropped1.bottom - dropped1.top, dropped0.bottom - dropped0.top) << "the open list collapsed";
    EXPECT_EQ((int)SendMessageA(combo, CB_GETDROPPEDWIDTH, 0, 0), X(dropped0.right - dropped0.left));
    EXPECT_EQ((int)SendMessageA(list, LB_GETITEMHEIGHT, 0, 0), Y(16));
    EXPECT_EQ((int)SendMessageA(view, LVM_GETCOLUMNWIDTH, 0, 0), X(50));
    EXPECT_EQ((int)SendMessageA(view, LVM_GETCOLUMNWIDTH, 1, 0), X(70));

    // The dialog goes first because its controls still use the new font. The old font came from
    // the dialog itself, so the test does not delete it.
    DestroyWindow(dlg);
    DeleteObject(newFont);
}
