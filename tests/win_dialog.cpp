// The loaded DLL's command items and export dialog, with this program as the host: the records it
// registers, which item calls it makes, the one-dialog rule and the boxes the dialog fills.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/export_format.h"
#include "export/export_run.h"
#include "fw/handle.h"
#include "fw/profile.h"
#include "host/run_hold.h"
#include "fw/time.h"
#include "res/resource.h"
#include "sdk/sdk.h"

namespace {
// ---- a small host ----

struct List : IHostList {
    std::vector<void*> items;
    // Positions are indexes plus one, so null can stand for both an empty list and the end. With
    // two items the head is 1, the first GetNext answers items[0] and moves to 2, and the second
    // answers items[1] and sets null.
    void* GetHeadPosition() override { return items.empty() ? nullptr : (void*)1; }
    void* GetNext(void** pos) override {
        // Undoes the plus one. The caller must stop at a null position, because 0 - 1 would wrap
        // to a huge index.
        size_t i = (size_t)*pos - 1;
        *pos = i + 1 < items.size() ? (void*)(i + 2) : nullptr;
        return items[i];
    }
};

// Knows one indicator, "CLOSE".
struct Catalog : IIndicatorCatalog {
    // Matches the exact text, so "close" or "CLOSE," is unknown. On a miss the caller's id stays
    // as it was.
    int FindIndicator(const char* p, int* id) override {
        if (std::string(p) != "CLOSE") return 0;
        *id = 3;
        return 1;
    }
};

struct Period final : IKlinePeriod {
    explicit Period(int type) : type(type) {}
    int GetPeriodType() override { return type; }
    unsigned int GetPeriodFlags(int) override { return 0; }
    int type;
};

struct PeriodDirectory : IPeriodDirectory {
    IHostList* GetList() override { return &list; }
    List list;
};

struct Group final : IMarketGroup {
    const char* GetName() override { return name.c_str(); }
    // Answers one pair of kind and id. The directory leaves as a void pointer without a cast to
    // its interface, so that interface must stay the first base of PeriodDirectory or the receiver
    // would read the wrong address.
    void* GetDirectory(int kind, int id) override { return kind == 109 && id == 141 ? &periods : nullptr; }
    IIndicatorCatalog* GetIndicatorCatalog() override { return &catalog; }
    // Answers `picked` when set, writing it as a host does: the output, then the name 4 bytes on.
    int SelectIndicator(HWND, char* pName, int* pOut) override {
        // An empty `picked` plays a user who cancels: the answer is 0 and neither output is
        // touched.
        if (picked.empty()) return 0;
        // Only measured here; the test compares it with 4 after the click. It keeps its initial 0
        // if the picker was not reached, so that case fails the comparison too.
        nameOffset = pName - reinterpret_cast<char*>(pOut);
        *pOut = 7;
        // Copies at most 59 characters and a terminator, so a longer `picked` would arrive cut.
        lstrcpynA(pName, picked.c_str(), 60);
        return 1;
    }
    std::string picked;
    ptrdiff_t nameOffset = 0;
    // Adds a period record; the records live as long as the group.
    void AddPeriod(const char* pszName, int type, bool offered) {
        // The period must exist before its record, which keeps a bare pointer to it. The host list
        // in turn keeps a bare pointer to the record.
        kinds.emplace_back(new Period(type));
        records.emplace_back(new KlinePeriodItem{});
        KlinePeriodItem& r = *records.back();
        // Bit 0 marks a period as offered. A record without it stays in the host's list, but the
        // dialog is expected to skip it.
        r.bFlags = offered ? 1 : 0;
        lstrcpynA(r.szName, pszName, sizeof r.szName);
        r.pPeriod = kinds.back().get();
        r.nParameter = 1;
        periods.list.items.push_back(&r);
    }
    std::string name;
    Catalog catalog;
    PeriodDirectory periods;
    // Held through unique_ptr so that growing these vectors moves the pointers and not the
    // objects; records and list entries keep raw addresses of them.
    std::vector<std::unique_ptr<Period>> kinds;
    std::vector<std::unique_ptr<KlinePeriodItem>> records;
};

struct GroupDirectory : IMarketGroupDirectory {
    IHostList* GetList() override { return &list; }
    List list;
};

struct Goods : IGoodsDirectory { IGoodsInfo* FindGoods(const char*) override { return nullptr; } };
struct NoGoodsBoard : IBoard {
    int GetGoodsList(IMarketGroup*, IGoodsInfo*** ppp) override { *ppp = nullptr; return 0; }
    void FreeGoodsList(IGoodsInfo**) override {}
};
// Knows one board, "A"; its picker answers with `picked` as that board's name.
struct Boards : IBoardDirectory {
    IBoard* FindBoard(const char* p) override { return std::string(p) == "A" ? &board : nullptr; }
    void GetBoardName(IBoard*, char* p) override { lstrcpyA(p, picked.c_str()); }
    NoGoodsBoard board;
    std::string picked = "A";
};

struct Data : IDataService {
    void* GetDirectory(int kind, int id) override {
        if (kind == 7 && id == 150) return &goods;
        if (kind == 2 && id == 107) return &boards;
        if (kind == 23 && id == 193) return &groups;
        return nullptr;
    }
    IBoard* SelectBoard(HWND) override { return pick ? &boards.board : nullptr; }
    bool pick = false;
    Goods goods;
    Boards boards;
    GroupDirectory groups;
};

// Dialog templates from the module's resources, as the real host answers.
struct UI : IUIService {
    // One record is reused for every answer, so a returned pointer holds the template of the
    // latest call. Null tells the caller that the module has no dialog with this id.
    const DialogTemplateRecord* GetDialogTemplate(HINSTANCE h, int id, int) override {
        HRSRC dlg = FindResourceA(h, MAKEINTRESOURCEA(id), (LPCSTR)RT_DIALOG);
        if (!dlg) return nullptr;
        record.pTemplate = LockResource(LoadResource(h, dlg));
        // The type 240 data under the dialog's own id is optional: without it the record still
        // goes out, with a null pInitData.
        HRSRC init = FindResourceA(h, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(240));
        record.pInitData = init ? LockResource(LoadResource(h, init)) : nullptr;
        record.hInstance = h;
        return &record;
    }
    unsigned char GetFontCharset() override { return GB2312_CHARSET; }
    const char* GetFontFace(int) override { return "宋体"; }
    DialogTemplateRecord record{};
};

struct Registry : ICommandRegistry {
    // The record comes by value and is kept as a copy, so the byte comparison sees it as it was at
    // registration. Of several registrations the last provider is kept.
    int AddCommandItem(CommandItemInfo info, ICommandItemProvider* p) override {
        records.push_back(info);
        provider = p;
        return 1;
    }
    std::vector<CommandItemInfo> records;
    ICommandItemProvider* provider = nullptr;
};

struct Host : IPluginHost {
    void GetHomeFolder(char* p, int n) override { lstrcpynA(p, home.c_str(), n); }
    int QueryService(int id, void** pp) override {
        *pp = nullptr;
        // The casts hand out the address of the interface itself, which is what a caller reading
        // the void pointer back as that interface needs. An unknown id returns 0 with the output
        // already null.
        if (id == 100) *pp = static_cast<IDataService*>(&data);
        else if (id == 45) *pp = static_cast<IUIService*>(&ui);
        else if (id == 59 || id == 94) *pp = &data;
        else return 0;
        return 1;
    }
    void* GetComponent(int id) override { return id == 407 ? &registry : nullptr; }
    HWND GetMainWindow() override { return nullptr; }
    // A plain number here; RunHost overrides it, because this call comes from the worker in the
    // middle of a run and so serves as a place to stop it.
    unsigned int GetMemoryUsage() override { return 0; }
    std::string home;
    Data data;
    UI ui;
    Registry registry;
};

// Counts every call the plug-in makes on an item.
#define COUNT_SLOT(n) void Slot_##n() override { ++other; }
struct Item : ICommandItem {
    explicit Item(int id) : id(id) {}
    COUNT_SLOT(0) COUNT_SLOT(1) COUNT_SLOT(2) COUNT_SLOT(3) COUNT_SLOT(4) COUNT_SLOT(5) COUNT_SLOT(6)
    COUNT_SLOT(7) COUNT_SLOT(8) COUNT_SLOT(9) COUNT_SLOT(10) COUNT_SLOT(11) COUNT_SLOT(12)
    COUNT_SLOT(14) COUNT_SLOT(15) COUNT_SLOT(16) COUNT_SLOT(17) COUNT_SLOT(18) COUNT_SLOT(19)
    COUNT_SLOT(20) COUNT_SLOT(21) COUNT_SLOT(22) COUNT_SLOT(23) COUNT_SLOT(24) COUNT_SLOT(25)
    void Enable(int b) override { enables.push_back(b); }
    int GetId() override { ++getIds; return id; }
    int id, getIds = 0, other = 0;
    // Keeps the arguments in call order rather than a count, so a comparison with {1} proves both
    // that Enable came once and that it was given 1.
    std::vector<int> enables;
};

// Message boxes of this thread: their texts, each answered with OK.
std::vector<std::string> g_boxes;
// Non-null while the hook is set; TearDown uses it to know whether there is one to remove.
HHOOK g_hook = nullptr;
// Runs when a window of this thread is about to be activated. Class #32770 together with a child
// of id 0xFFFF, from which the text is read, is taken as a message box. Without this hook a modal
// box would hold the test until someone pressed OK.
LRESULT CALLBACK BoxHook(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_ACTIVATE) {
        HWND h = (HWND)w;
        char cls[32] = {}, text[512] = {};
        GetClassNameA(h, cls, sizeof cls);
        if (!lstrcmpA(cls, "#32770") && GetDlgItem(h, 0xFFFF) && !GetPropA(h, "seen")) {
            // The mark keeps a box that is activated a second time from being recorded and
            // answered twice.
            SetPropA(h, "seen", (HANDLE)1);
            GetWindowTextA(GetDlgItem(h, 0xFFFF), text, sizeof text);
            g_boxes.push_back(text);
            // Posted, not sent: the box is still being activated, and its own message loop takes
            // the click once it runs.
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(h, IDOK));
        }
    }
    return CallNextHookEx(g_hook, code, w, l);
}

// Recognises the export dialog by its market group box, since message boxes share the class
// #32770. Returning TRUE keeps the enumeration going, so two dialogs open at once are both found.
BOOL CALLBACK CollectDialog(HWND h, LPARAM p) {
    char cls[32] = {};
    GetClassNameA(h, cls, sizeof cls);
    if (!lstrcmpA(cls, "#32770") && GetDlgItem(h, IDC_COMBO_MARKET_GROUP)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
}

// The enumeration includes hidden windows, so a dialog put away by Cancel is still in the result
// and its visibility has to be asked separately.
std::vector<HWND> ExportDialogs() {
    std::vector<HWND> out;
    EnumThreadWindows(GetCurrentThreadId(), CollectDialog, (LPARAM)&out);
    return out;
}

// Texts come in the box's own order, sorted or not, which the tests compare. An entry must fit 256
// bytes with its terminator, because CB_GETLBTEXT takes no buffer size. An error count of -1 gives
// an empty list.
std::vector<std::string> ComboTexts(HWND combo) {
    std::vector<std::string> out;
    int n = (int)SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
        char text[256] = {};
        SendMessageA(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
        out.push_back(text);
    }
    return out;
}

// Serves what is queued now and returns when the queue is empty; it does not wait for messages
// still to come.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Serves this thread's messages until the window is gone (a run closes its dialog).
void PumpUntilClosed(HWND hWnd) {
    while (IsWindow(hWnd)) {
        Pump();
        // Sleeps until a message arrives, but 10 ms at most, so the window is looked at again even
        // when nothing comes in.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Loads the DLL afresh for each test and stops short of binding it: a test first adds its groups
// or picks another host, then calls Start. `provider` is null until then, so Enabled and Execute
// need a Start before them.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // Process id and tick count keep runs apart. The trailing backslash is needed, since tests
        // append file names straight to this string.
        host.home = std::string(temp) + "qeldialog-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount()) + "\\";
        CreateDirectoryA(host.home.c_str(), nullptr);
        module = LoadLibraryA("QELDataExport.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        typedef void*(__cdecl * Entry)(int, int);
        // The step through void* avoids a compiler warning about casting between unrelated
        // function types.
        auto entry = (Entry)(void*)GetProcAddress(module, "DllGetPluginObject2017");
        ASSERT_NE(entry, nullptr);
        plugin = (IPlugin*)entry(1, 1);
        ASSERT_NE(plugin, nullptr);
        // The list is global and would otherwise still hold the boxes of an earlier test in this
        // program.
        g_boxes.clear();
        g_hook = SetWindowsHookExA(WH_CBT, BoxHook, nullptr, GetCurrentThreadId());
    }
    void Start() { Start(host); }
    // Binds the plug-in to h, whose Initialize must answer nInitialized; items go to h's provider.
    void Start(Host& h, int nInitialized = 1) {
        // The expected answer is a parameter so that a failing binding can be tested. The event is
        // sent in that case too, because a host may still deliver it, and both items must be
        // registered either way.
        ASSERT_EQ(plugin->Initialize(&h), nInitialized);
        plugin->OnEvent(80000);
        ASSERT_EQ(h.registry.records.size(), 2u);
        provider = h.registry.provider;
        ASSERT_NE(provider, nullptr);
    }
    // The order matters. Destroy comes first, then the messages it left are served while the DLL's
    // window code is still loaded, then the hook goes, and the library is freed last. The null
    // checks cover a SetUp that stopped halfway and a test that has already called Destroy.
    void TearDown() override {
        if (plugin) plugin->Destroy();
        Pump();
        if (g_hook) UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
        if (module) FreeLibrary(module);
    }
    // True for exactly one Enable(1). An Enable(0), no call at all and two calls all give false.
    bool Enabled() {
        Item item(1);
        provider->UpdateCommandUI(&item);
        return item.enables == std::vector<int>{1};
    }
    // Pumps after the command, so whatever it posted has been served before the test looks at
    // windows or boxes.
    void Execute(int id) {
        Item item(id);
        provider->ExecuteCommand(&item);
        Pump();
    }
    // A group with the host's usual periods, 日线 (type 0) among them.
    Group& AddGroup(const char* pszName) {
        // The group starts with no periods; a test adds the ones it needs. It goes into `host`
        // only, so a test that binds another host has to list the group there itself.
        groups.emplace_back(new Group);
        Group& g = *groups.back();
        g.name = pszName;
        host.data.groups.list.items.push_back(&g);
        return g;
    }

    Host host;
    HMODULE module = nullptr;
    IPlugin* plugin = nullptr;
    ICommandItemProvider* provider = nullptr;
    std::vector<std::unique_ptr<Group>> groups;
};

// The record as the host must receive it, byte for byte, built from the offsets alone.
std::vector<unsigned char> ExpectedRecord(int id, const char* pszName, const char* pszCaption) {
    // The zero fill supplies the terminators of both texts and the expected value of every byte
    // not written below. A record whose padding was not cleared would therefore differ.
    std::vector<unsigned char> b(220, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(0, 511);
    std::memcpy(&b[4], pszName, std::strlen(pszName));
    std::memcpy(&b[68], pszCaption, std::strlen(pszCaption));
    put32(196, 0xFFFFFFFFu);
    put32(200, 13107204);
    put32(216, (uint32_t)id);
    return b;
}
}  // namespace

TEST_F(LoadedPlugin, RegistersTheTwoRecordsByteForByte) {
    Start();
    const auto& r = host.registry.records;
    // Read as raw bytes rather than by field: a field at a wrong offset would still compare equal
    // through the struct, but not here.
    const unsigned char* got1 = reinterpret_cast<const unsigned char*>(&r[0]);
    const unsigned char* got2 = reinterpret_cast<const unsigned char*>(&r[1]);
    EXPECT_EQ(std::vector<unsigned char>(got1, got1 + 220), ExpectedRecord(1, "新数据导出", "新数据导出"));
    EXPECT_EQ(std::vector<unsigned char>(got2, got2 + 220),
              ExpectedRecord(2, "雁标实验需求基础数据", "导出 雁标实验需求基础数据"));
    plugin->OnEvent(80000);  // each event registers both again
    EXPECT_EQ(host.registry.records.size(), 4u);
    // Another event number must leave the registry alone, hence still 4 records.
    plugin->OnEvent(26000);
    EXPECT_EQ(host.registry.records.size(), 4u);
}

TEST_F(LoadedPlugin, UpdateCommandUiTouchesOnlyCommandOne) {
    Start();
    // For ids other than 1 the plug-in may ask for the id once and must then leave the item as it
    // is: no Enable in either direction and no other slot.
    for (int id : {2, 0, 3, -1}) {
        Item item(id);
        provider->UpdateCommandUI(&item);
        EXPECT_EQ(item.getIds, 1) << id;
        EXPECT_TRUE(item.enables.empty()) << id;
        EXPECT_EQ(item.other, 0) << id;
    }
    Item one(1);
    provider->UpdateCommandUI(&one);
    EXPECT_EQ(one.enables, std::vector<int>{1});
    EXPECT_EQ(one.other, 0);
}

TEST_F(LoadedPlugin, OtherIdsExecuteNothing) {
    Start();
    Execute(7);
    EXPECT_TRUE(ExportDialogs().empty());
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(LoadedPlugin, CommandOneTwiceLeavesOneDialog) {
    AddGroup("沪深市场").AddPeriod("日线", 0, true);
    Start();
    EXPECT_TRUE(Enabled());
    Execute(1);
    std::vector<HWND> first = ExportDialogs();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(IsWindowVisible(first[0]));
    EXPECT_TRUE(Enabled()) << "an idle dialog leaves command 1 enabled";
    Execute(1);
    std::vector<HWND> second = ExportDialogs();
    ASSERT_EQ(second.size(), 1u);
    // Windows may give the new window the handle value of the destroyed one. IsWindow would then
    // be true for the old value, so the check applies only when the two differ.
    if (second[0] != first[0]) {
        EXPECT_FALSE(IsWindow(first[0])) << "the first window is destroyed";
    }
    EXPECT_TRUE(IsWindowVisible(second[0]));
    EXPECT_TRUE(Enabled());
    char caption[64] = {};
    GetWindowTextA(second[0], caption, sizeof caption);
    EXPECT_STREQ(caption, "岚汀数据输出");
}

TEST_F(LoadedPlugin, TheDialogFillsItsBoxes) {
    Group& a = AddGroup("沪深市场");
    a.AddPeriod("1分钟", 1, true);
    a.AddPeriod("隐藏", 0, false);   // not offered: skipped, never selected
    a.AddPeriod("日线", 0, true);
    a.AddPeriod("周线", 2, true);
    Group& b = AddGroup("期货");
    b.AddPeriod("5分钟", 1, true);
    b.AddPeriod("月线", 3, true);
    Start();
    Execute(1);
    std::vector<HWND> dlgs = ExportDialogs();
    ASSERT_EQ(dlgs.size(), 1u);
    HWND dlg = dlgs[0];
    HWND groupBox = GetDlgItem(dlg, IDC_COMBO_MARKET_GROUP), periodBox = GetDlgItem(dlg, IDC_COMBO_PERIOD), typeBox = GetDlgItem(dlg, IDC_COMBO_FILE_TYPE);
    EXPECT_EQ(ComboTexts(groupBox), (std::vector<std::string>{"沪深市场", "期货"}));
    EXPECT_EQ(SendMessageA(groupBox, CB_GETCURSEL, 0, 0), 0);
    // The host lists four periods, but 隐藏 is not offered and takes no place. Host positions 0, 2
    // and 3 become box entries 0, 1 and 2, so 日线 is entry 1 below.
    EXPECT_EQ(ComboTexts(periodBox), (std::vector<std::string>{"1分钟", "日线", "周线"}));
    EXPECT_EQ(SendMessageA(periodBox, CB_GETCURSEL, 0, 0), 1) << "the type-0 period is selected";
    // The box sorts its entries, which puts .csv ahead of .txt; the text shown is checked on its
    // own, as it is not the first entry.
    EXPECT_EQ(ComboTexts(typeBox), (std::vector<std::string>{".csv", ".txt"}));
    char type[16] = {};
    GetWindowTextA(typeBox, type, sizeof type);
    EXPECT_STREQ(type, ".txt");
    // Idle: the status label and the bar are hidden, the inputs enabled.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, IDC_STATIC_PROGRESS)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, IDC_PROGRESS)));
    for (int id : {IDC_DATE_BEGIN, IDC_DATE_END, IDC_EDIT_BOARDS, IDC_EDIT_ARGS, IDC_EDIT_FILE_PATH, IDC_COMBO_FILE_TYPE, IDC_BTN_SELECT_BOARD, IDC_BTN_SELECT_ARG, IDC_BTN_CHANGE_PATH, IDOK, IDCANCEL, IDC_COMBO_PERIOD, IDC_COMBO_MARKET_GROUP})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, id))) << id;

    // Choosing the other group refills the periods; without a type-0 period entry 0 is selected.
    SendMessageA(groupBox, CB_SETCURSEL, 1, 0);
    // CB_SETCURSEL does not notify the dialog as a user's choice would, so the test sends the
    // notification itself; without it the period box would keep the first group's entries.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_COMBO_MARKET_GROUP, CBN_SELENDOK), (LPARAM)groupBox);
    EXPECT_EQ(ComboTexts(periodBox), (std::vector<std::string>{"5分钟", "月线"}));
    EXPECT_EQ(SendMessageA(periodBox, CB_GETCURSEL, 0, 0), 0);
}

// A day the framework's time cannot hold must not be offered: OK would drop it without a word.
TEST_F(LoadedPlugin, DatePickersOfferOnlyDaysTheFrameworkHolds) {
    AddGroup("沪深市场");
    Start();
    Execute(1);
    std::vector<HWND> dlgs = ExportDialogs();
    ASSERT_EQ(dlgs.size(), 1u);
    struct Case {
        WORD year, month, day;
        bool offered;
    } cases[] = {
        {1900, 1, 1, false}, {1969, 12, 31, false}, {1970, 1, 1, false}, {1970, 1, 2, true},
        {2024, 2, 29, true}, {3000, 12, 31, true},  {3001, 1, 1, false},
    };
    for (int id : {IDC_DATE_BEGIN, IDC_DATE_END}) {
        HWND picker = GetDlgItem(dlgs[0], id);
        SYSTEMTIME range[2] = {};
        EXPECT_EQ(SendMessageA(picker, DTM_GETRANGE, 0, (LPARAM)range), GDTR_MIN | GDTR_MAX) << id;
        // Year, month and day are packed into one number: 1970 * 10000 + 1 * 100 + 2 = 19700102.
        EXPECT_EQ(range[0].wYear * 10000 + range[0].wMonth * 100 + range[0].wDay, 19700102) << id;
        EXPECT_EQ(range[1].wYear * 10000 + range[1].wMonth * 100 + range[1].wDay, 30001231) << id;
        for (const Case& c : cases) {
            // The third member of SYSTEMTIME is the day of the week, left 0 here. Each case starts
            // from 2024-5-6, which is none of the cases: a refused day leaves that date in the
            // picker, so reading the new day back means it was taken.
            SYSTEMTIME before = {2024, 5, 0, 6, 0, 0, 0, 0}, st = {c.year, c.month, 0, c.day, 0, 0, 0, 0}, held = {};
            SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&before);
            SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&st);
            SendMessageA(picker, DTM_GETSYSTEMTIME, 0, (LPARAM)&held);
            EXPECT_EQ(held.wYear == c.year && held.wMonth == c.month && held.wDay == c.day, c.offered)
                << id << ": " << c.year << "-" << c.month << "-" << c.day;
            if (!c.offered) continue;
            // The first offered day must be positive in local time too. At UTC+8, midnight of
            // 1970-1-2 is 86400 - 28800 = 57600, while midnight of 1970-1-1 would be -28800.
            EXPECT_GT(CTime(c.year, c.month, c.day, 0, 0, 0).GetTime(), 0) << c.year;
            EXPECT_GT(CTime(c.year, c.month, c.day, 23, 59, 59).GetTime(), 0) << c.year;
        }
    }
}

TEST_F(LoadedPlugin, IndicatorPickerNameFollowsItsOutputInOneBlock) {
    Group& a = AddGroup("沪深市场");
    a.AddPeriod("日线", 0, true);
    a.picked = "MA(5)";
    Start();
    Execute(1);
    ASSERT_EQ(ExportDialogs().size(), 1u);
    HWND dlg = ExportDialogs()[0];
    // Text already in the box shows that a pick is appended with its own comma and does not
    // replace what was there.
    SetDlgItemTextA(dlg, IDC_EDIT_ARGS, "CLOSE,");
    SendMessageA(GetDlgItem(dlg, IDC_BTN_SELECT_ARG), BM_CLICK, 0, 0);
    EXPECT_EQ(a.nameOffset, 4);
    char args[64] = {};
    GetDlgItemTextA(dlg, IDC_EDIT_ARGS, args, sizeof args);
    EXPECT_STREQ(args, "CLOSE,MA(5),");
}

// The board list is comma-terminated: a path holding a comma would stand in it as two names.
TEST_F(LoadedPlugin, BoardPickerAppendsANameAndRefusesOneHoldingAComma) {
    AddGroup("沪深市场");
    host.data.pick = true;
    Start();
    Execute(1);
    ASSERT_EQ(ExportDialogs().size(), 1u);
    HWND dlg = ExportDialogs()[0];
    struct Case { const char *name, *text; std::vector<std::string> boxes; } cases[] = {
        {"内地股市\\沪深A股", "A,内地股市\\沪深A股,", {}},
        {"甲，乙", "A,甲，乙,", {}},  // a full-width comma is an ordinary character
        {"测,试", "A,", {"板块名称:[测,试]含有英文逗号，不能加入板块列表。"}},
    };
    for (const Case& c : cases) {
        SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "A,");
        host.data.boards.picked = c.name;
        g_boxes.clear();
        SendMessageA(GetDlgItem(dlg, IDC_BTN_SELECT_BOARD), BM_CLICK, 0, 0);
        Pump();
        char boards[128] = {};
        GetDlgItemTextA(dlg, IDC_EDIT_BOARDS, boards, sizeof boards);
        EXPECT_STREQ(boards, c.text) << c.name;
        EXPECT_EQ(g_boxes, c.boxes) << c.name;
    }
}

TEST_F(LoadedPlugin, LastOfSeveralTypeZeroPeriodsWins) {
    Group& a = AddGroup("沪深市场");
    a.AddPeriod("日线", 0, true);
    a.AddPeriod("周线", 2, true);
    // The type-0 periods are entries 0 and 2. A search that stopped at the first match would
    // select 0, so 2 shows that the later one replaces it.
    a.AddPeriod("另一日线", 0, true);
    Start();
    Execute(1);
    ASSERT_EQ(ExportDialogs().size(), 1u);
    EXPECT_EQ(SendMessageA(GetDlgItem(ExportDialogs()[0], IDC_COMBO_PERIOD), CB_GETCURSEL, 0, 0), 2);
}

TEST_F(LoadedPlugin, NoMarketGroupAsksForEverythingAtOk) {
    Start();
    Execute(1);
    std::vector<HWND> dlgs = ExportDialogs();
    ASSERT_EQ(dlgs.size(), 1u);
    HWND dlg = dlgs[0];
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, IDC_COMBO_MARKET_GROUP), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, IDC_COMBO_PERIOD), CB_GETCOUNT, 0, 0), 0);
    // Boards, indicators and path are all filled in, so the message at OK can come only from the
    // empty group and period boxes.
    SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "内地股市\\沪深A股,");
    SetDlgItemTextA(dlg, IDC_EDIT_ARGS, "CLOSE,");
    SetDlgItemTextA(dlg, IDC_EDIT_FILE_PATH, host.home.c_str());
    SendMessageA(GetDlgItem(dlg, IDC_BTN_SELECT_ARG), BM_CLICK, 0, 0);  // the indicator picker needs a group: nothing
    // The click returns after the modal box has been closed, which BoxHook does, so the text is
    // already in g_boxes.
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(g_boxes, std::vector<std::string>{"请将信息填全！"});
    EXPECT_TRUE(Enabled()) << "no run started";
    char args[64] = {};
    GetDlgItemTextA(dlg, IDC_EDIT_ARGS, args, sizeof args);
    EXPECT_STREQ(args, "CLOSE,");
}

TEST_F(LoadedPlugin, AnInvertedRangeIsRefusedAtOkAndTheDialogStays) {
    AddGroup("沪深市场").AddPeriod("日线", 0, true);
    Start();
    Execute(1);
    ASSERT_EQ(ExportDialogs().size(), 1u);
    HWND dlg = ExportDialogs()[0];
    const std::string out = host.home + "out";
    CreateDirectoryA(out.c_str(), nullptr);
    SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "A,");
    SetDlgItemTextA(dlg, IDC_EDIT_ARGS, "CLOSE,");
    SetDlgItemTextA(dlg, IDC_EDIT_FILE_PATH, out.c_str());
    SYSTEMTIME begin = {2024, 2, 0, 29, 0, 0, 0, 0}, end = {2023, 12, 0, 1, 0, 0, 0, 0};
    SendMessageA(GetDlgItem(dlg, IDC_DATE_BEGIN), DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&begin);
    SendMessageA(GetDlgItem(dlg, IDC_DATE_END), DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&end);
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(g_boxes, std::vector<std::string>{"开始时间:[2024/02/29]晚于结束时间:[2023/12/01]。"});
    EXPECT_TRUE(IsWindowVisible(dlg)) << "the dialog stays open";
    EXPECT_TRUE(Enabled()) << "no run started";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
    SYSTEMTIME held = {};
    SendMessageA(GetDlgItem(dlg, IDC_DATE_END), DTM_GETSYSTEMTIME, 0, (LPARAM)&held);
    EXPECT_EQ(held.wYear * 10000 + held.wMonth * 100 + held.wDay, 20231201) << "the picker keeps its date";
    EXPECT_EQ(GetFileAttributesA((host.home + "Quarvel\\DataOutPut\\OutPutCfg.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    WIN32_FIND_DATAA found;
    const CFindHandle h(FindFirstFileA((out + "\\*.*").c_str(), &found));
    int files = 0;
    if (h.IsValid()) {
        do files += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        while (FindNextFileA(h, &found));
    }
    EXPECT_EQ(files, 0) << "no file written";
}

TEST_F(LoadedPlugin, WithoutTheUiServiceNoWindowAndNoCrash) {
    struct NoUiHost : Host {
        int QueryService(int id, void** pp) override {
            // `calls` counts queries for id 45 only, because && skips the increment for other ids.
            // The first sees 0 > 0 and falls through to the real answer; the second sees 1 > 0 and
            // gets null.
            if (id == 45 && calls++ > 0) { *pp = nullptr; return 0; }  // Initialize gets it, the dialog not
            return Host::QueryService(id, pp);
        }
        int calls = 0;
    };
    NoUiHost other;
    other.home = host.home;
    // An ASSERT that fails inside Start leaves only Start; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(Start(other));
    Execute(1);
    EXPECT_TRUE(ExportDialogs().empty());
    Execute(1);  // replaces the windowless dialog
    EXPECT_TRUE(ExportDialogs().empty());
    EXPECT_TRUE(Enabled());
}

TEST_F(LoadedPlugin, AfterAFailedBindingCommandOneOpensNothingAndTouchesNoSettings) {
    // A host that failed the binding after the services were stored: no data folder was computed.
    struct NoServiceHost : Host {
        // The comma expression nulls the output and yields 0 as the answer. The other ids, 45 and
        // 100 among them, still succeed.
        int QueryService(int id, void** pp) override { return id == 94 ? (*pp = nullptr, 0) : Host::QueryService(id, pp); }
    };
    NoServiceHost other;
    other.home = host.home;
    Group& g = AddGroup("沪深市场");
    // AddGroup listed the group in `host`, but this test binds `other`, which needs it too: with a
    // group present, an empty list cannot be the reason that nothing opens.
    other.data.groups.list.items.push_back(&g);
    char windir[MAX_PATH] = {};
    GetWindowsDirectoryA(windir, MAX_PATH);
    // The profile functions of Windows put a file named without a folder into the Windows folder,
    // so that is where settings saved without a data folder would show up. A leftover from an
    // earlier run is deleted first.
    const std::string stray = std::string(windir) + "\\OutPutCfg.ini";
    DeleteFileA(stray.c_str());
    ASSERT_NO_FATAL_FAILURE(Start(other, 0));
    EXPECT_FALSE(Enabled());
    Execute(1);  // a host that runs it anyway
    EXPECT_TRUE(ExportDialogs().empty());
    EXPECT_TRUE(g_boxes.empty()) << g_boxes[0];
    EXPECT_EQ(GetFileAttributesA(stray.c_str()), INVALID_FILE_ATTRIBUTES) << "saved under the Windows folder";
}

TEST_F(LoadedPlugin, BusyFromOkUntilTheRunHasEnded) {
    AddGroup("沪深市场");  // no period: the run ends at once without a file
    Start();
    Execute(1);
    std::vector<HWND> dlgs = ExportDialogs();
    ASSERT_EQ(dlgs.size(), 1u);
    HWND dlg = dlgs[0];
    SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "A,");
    SetDlgItemTextA(dlg, IDC_EDIT_ARGS, "CLOSE,");
    SetDlgItemTextA(dlg, IDC_EDIT_FILE_PATH, host.home.substr(0, host.home.size() - 1).c_str());
    // No Pump may come between this click and the checks below: serving the finish message would
    // close the dialog and end the busy state they look at.
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0];

    // Before the worker's finish message is served: busy, and command 1 disabled.
    EXPECT_FALSE(Enabled());
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, IDC_STATIC_PROGRESS)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, IDC_PROGRESS)));
    for (int id : {IDC_DATE_BEGIN, IDC_DATE_END, IDC_EDIT_BOARDS, IDC_EDIT_ARGS, IDC_EDIT_FILE_PATH, IDC_COMBO_FILE_TYPE, IDC_BTN_SELECT_BOARD, IDC_BTN_SELECT_ARG, IDC_BTN_CHANGE_PATH, IDOK})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, id))) << id;
    for (int id : {IDCANCEL, IDC_COMBO_PERIOD, IDC_COMBO_MARKET_GROUP}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, id))) << id;
    // A second OK while running checks nothing and starts nothing, whatever the boxes hold.
    SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "nosuch,");
    // Sent to the dialog itself, as the OK button is disabled by now and a click on it would not
    // get through.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
    EXPECT_TRUE(g_boxes.empty());

    PumpUntilClosed(dlg);
    EXPECT_FALSE(IsWindow(dlg)) << "the run closes its dialog";
    EXPECT_TRUE(Enabled());
    EXPECT_TRUE(g_boxes.empty());
    // The settings were saved at OK with what the boxes held then.
    char boards[64] = {};
    // Reads the file directly, not through the dialog. "A," and not "nosuch," shows that the later
    // edit and the second OK saved nothing.
    GetPrivateProfileStringA("DEFAULTBOARD", "DefaultBoards", "", boards, sizeof boards,
                             (host.home + "Quarvel\\DataOutPut\\OutPutCfg.ini").c_str());
    EXPECT_STREQ(boards, "A,");
}

namespace {
// One control of a DLGTEMPLATEEX as it is stored.
struct TemplateItem {
    DWORD style;
    short x, y, cx, cy;
    int id;
    std::wstring cls;  // a class name, or "#" + ordinal
    std::wstring text;
};

// Reads one variable field and returns the word after it. The words FFFF 0080 give "#128" and take
// two words; a text runs to its zero word; an empty field is a single zero word, so one word is
// consumed.
const WORD* ReadSzOrOrd(const WORD* p, std::wstring& out) {
    if (*p == 0xFFFF) {
        out = L"#" + std::to_wstring(p[1]);
        return p + 2;
    }
    out.clear();
    while (*p) out += (wchar_t)*p++;
    return p + 1;
}

// Converts from code page 936, the encoding of the literals here, to compare with the UTF-16 texts
// of a template. A text must fit 256 wide characters with its terminator.
std::wstring Wide(const char* gbk) {
    wchar_t w[256] = {};
    MultiByteToWideChar(936, 0, gbk, -1, w, 256);
    return w;
}
}  // namespace

TEST(Resources, DialogTemplateMatchesItsTable) {
    HMODULE h = LoadLibraryA("QELDataExport.dll");
    ASSERT_NE(h, nullptr);
    // Asks for the exact language, so a template stored under another one does not satisfy the
    // test.
    HRSRC r = FindResourceExA(h, (LPCSTR)RT_DIALOG, MAKEINTRESOURCEA(IDD_DLG_OUTPUT), MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    ASSERT_NE(r, nullptr) << "the template in Chinese (PRC)";
    const BYTE* base = (const BYTE*)LockResource(LoadResource(h, r));
    const WORD* w = (const WORD*)base;
    ASSERT_EQ(w[1], 0xFFFF) << "an extended template";
    DWORD style;
    memcpy(&style, base + 12, 4);
    EXPECT_EQ(style & (DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU),
              (DWORD)(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU));
    EXPECT_FALSE(style & WS_VISIBLE);
    // Word 8 is the number of controls, words 9 and 10 the position and words 11 and 12 the size
    // in dialog units. The variable fields begin at word 13.
    WORD count = w[8];
    EXPECT_EQ(w[11], 381);
    EXPECT_EQ(w[12], 236);
    const WORD* p = w + 13;
    std::wstring menu, cls, title, face;
    p = ReadSzOrOrd(p, menu);
    p = ReadSzOrOrd(p, cls);
    p = ReadSzOrOrd(p, title);
    EXPECT_EQ(title, Wide("岚汀数据输出"));
    EXPECT_EQ(p[0], 9) << "9 point";
    // Point size, weight and the word holding the italic and charset bytes come before the face
    // name, hence 3 words on. They are present because DS_SETFONT was checked above.
    p = ReadSzOrOrd(p + 3, face);
    EXPECT_EQ(face, Wide("宋体"));

    std::vector<TemplateItem> items;
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, while the texts before it may end on any word.
        // An address ending in 2 goes up to 4, and one ending in 4 stays.
        p = (const WORD*)(((uintptr_t)p + 3) & ~(uintptr_t)3);
        const BYTE* b = (const BYTE*)p;
        TemplateItem it;
        memcpy(&it.style, b + 8, 4);
        memcpy(&it.x, b + 12, 2);
        memcpy(&it.y, b + 14, 2);
        memcpy(&it.cx, b + 16, 2);
        memcpy(&it.cy, b + 18, 2);
        DWORD id;
        memcpy(&id, b + 20, 4);
        // Only the low word is kept, with its sign: 0xFFFF becomes -1, the id the table gives to
        // labels.
        it.id = (short)(id & 0xFFFF);
        p = ReadSzOrOrd((const WORD*)(b + 24), it.cls);
        p = ReadSzOrOrd(p, it.text);
        // The count of creation data bytes ends each control. They must be skipped even though
        // nothing here reads them, or the next control would be read from the wrong place.
        WORD extra = *p++;
        p = (const WORD*)((const BYTE*)p + extra);
        items.push_back(it);
    }
    const DWORD vcentre = SS_CENTERIMAGE, edit = WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP;
    // Rows stand in the template's own order, since items are compared by index. The style column
    // names bits that must be set and says nothing about others.
    struct Want { int id; const wchar_t* cls; const char* text; short x, y, cx, cy; DWORD style; } want[] = {
        {1, L"#128", "确定", 129, 215, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {2, L"#128", "取消", 209, 215, 50, 14, WS_TABSTOP},
        {IDC_DATE_BEGIN, L"SysDateTimePick32", "", 107, 32, 100, 15, 0x20 /* right-aligned */ | WS_TABSTOP},
        {-1, L"#130", "时间范围：", 14, 32, 41, 15, vcentre},
        {-1, L"#130", "开始时间：", 62, 32, 41, 15, vcentre},
        {-1, L"#130", "结束时间：", 211, 32, 41, 15, vcentre},
        {IDC_DATE_END, L"SysDateTimePick32", "", 256, 32, 100, 15, 0x20 | WS_TABSTOP},
        {-1, L"#130", "股票范围：", 14, 57, 41, 14, vcentre},
        {IDC_EDIT_BOARDS, L"#129", "", 62, 57, 239, 14, edit},
        {IDC_BTN_SELECT_BOARD, L"#128", "板块选择", 306, 57, 50, 14, WS_TABSTOP},
        {-1, L"#130", "数据类型：", 14, 106, 41, 14, vcentre},
        {IDC_EDIT_ARGS, L"#129", "", 57, 107, 239, 14, edit},
        {IDC_BTN_SELECT_ARG, L"#128", "指标选择", 306, 106, 50, 14, WS_TABSTOP},
        {-1, L"#130", "保存文件位置：", 14, 134, 57, 14, vcentre},
        {IDC_EDIT_FILE_PATH, L"#129", "", 81, 134, 220, 14, edit},
        {IDC_BTN_CHANGE_PATH, L"#128", "修改路径", 306, 134, 50, 14, WS_TABSTOP},
        {-1, L"#130", "保存文件类型：", 14, 162, 57, 8, 0},
        {IDC_COMBO_FILE_TYPE, L"#133", "", 81, 162, 134, 30, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
        {IDC_PROGRESS, L"msctls_progress32", "", 110, 187, 245, 14, WS_BORDER},
        {IDC_STATIC_PROGRESS, L"#130", "Static", 13, 187, 92, 14, 0},
        {-1, L"#130", "K线周期：", 14, 82, 41, 14, vcentre},
        {IDC_COMBO_PERIOD, L"#133", "", 62, 82, 239, 154, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
        {-1, L"#130", "市场组：", 14, 7, 41, 14, vcentre},
        {IDC_COMBO_MARKET_GROUP, L"#133", "", 62, 7, 134, 154, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    };
    // Checked before the loop, because a surplus control would index past the end of the table.
    ASSERT_EQ(items.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < items.size(); ++i) {
        const TemplateItem& it = items[i];
        const Want& x = want[i];
        EXPECT_EQ(it.id, x.id) << i;
        EXPECT_EQ(_wcsicmp(it.cls.c_str(), x.cls), 0) << i;  // class names ignore case
        EXPECT_EQ(it.text, Wide(x.text)) << i;
        EXPECT_EQ((std::vector<short>{it.x, it.y, it.cx, it.cy}), (std::vector<short>{x.x, x.y, x.cx, x.cy})) << i;
        EXPECT_EQ(it.style & x.style, x.style) << i;
        EXPECT_TRUE(it.style & WS_VISIBLE) << i;
    }
    // The style check above cannot see a bit that should be absent, so sorting is ruled out here.
    // Rows 21 and 23 are the period and group boxes, and inserting a row before them shifts both
    // numbers.
    EXPECT_FALSE(items[21].style & CBS_SORT) << "the period box keeps the host's order";
    EXPECT_FALSE(items[23].style & CBS_SORT) << "the group box keeps the host's order";

    // The file-type box's initialisation data, byte for byte.
    HRSRC init = FindResourceA(h, MAKEINTRESOURCEA(IDD_DLG_OUTPUT), MAKEINTRESOURCEA(240));
    ASSERT_NE(init, nullptr);
    const BYTE want240[] = {0xD8, 0x07, 0x03, 0x04, 5, 0, 0, 0, '.', 't', 'x', 't', 0,
                            0xD8, 0x07, 0x03, 0x04, 5, 0, 0, 0, '.', 'c', 's', 'v', 0, 0, 0};
    // The stored resource may be longer than the expected bytes; the comparison covers just their
    // length.
    ASSERT_GE(SizeofResource(h, init), sizeof want240);
    EXPECT_EQ(memcmp(LockResource(LoadResource(h, init)), want240, sizeof want240), 0);
    FreeLibrary(h);
}

TEST(Resources, VersionInformationNamesTheModuleOnly) {
    HMODULE v = LoadLibraryA("version.dll");
    ASSERT_NE(v, nullptr);
    typedef DWORD(WINAPI * SizeFn)(LPCSTR, LPDWORD);
    typedef BOOL(WINAPI * InfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI * QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    // The version functions are looked up at run time, so the test program needs no import library
    // for them.
    auto size = (SizeFn)(void*)GetProcAddress(v, "GetFileVersionInfoSizeA");
    auto info = (InfoFn)(void*)GetProcAddress(v, "GetFileVersionInfoA");
    auto query = (QueryFn)(void*)GetProcAddress(v, "VerQueryValueA");
    ASSERT_TRUE(size && info && query);
    DWORD n = size("QELDataExport.dll", nullptr);
    ASSERT_GT(n, 0u);
    std::vector<char> block(n);
    ASSERT_TRUE(info("QELDataExport.dll", 0, n, block.data()));
    struct { WORD lang, cp; }* tr = nullptr;
    UINT len = 0;
    ASSERT_TRUE(query(block.data(), "\\VarFileInfo\\Translation", (void**)&tr, &len));
    char prefix[64];
    // The strings lie under a key made of language and code page in hex. A language of 0x0804 with
    // code page 0x04B0, for example, gives \StringFileInfo\080404b0\.
    wsprintfA(prefix, "\\StringFileInfo\\%04x%04x\\", tr->lang, tr->cp);
    auto value = [&](const char* key) -> std::string {
        char* p = nullptr;
        UINT l = 0;
        if (!query(block.data(), (std::string(prefix) + key).c_str(), (void**)&p, &l) || !p) return "<none>";
        return p;
    };
    EXPECT_EQ(value("ProductName"), "QELDataExport");
    EXPECT_EQ(value("FileDescription"), "QELDataExport");
    EXPECT_EQ(value("CompanyName"), "<none>");
    FreeLibrary(v);
}

TEST_F(LoadedPlugin, CancelHidesAndTheCloseBoxDestroysWithoutSaving) {
    AddGroup("沪深市场").AddPeriod("日线", 0, true);
    Start();
    Execute(1);
    ASSERT_EQ(ExportDialogs().size(), 1u);
    HWND dlg = ExportDialogs()[0];
    SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "A,");
    SendMessageA(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
    Pump();
    EXPECT_TRUE(IsWindow(dlg)) << "Cancel keeps the window";
    EXPECT_FALSE(IsWindowVisible(dlg));
    EXPECT_TRUE(Enabled());

    Execute(1);  // replaces the hidden dialog
    std::vector<HWND> now = ExportDialogs();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(IsWindowVisible(now[0]));
    char boards[64] = {};
    GetDlgItemTextA(now[0], IDC_EDIT_BOARDS, boards, sizeof boards);
    // The new dialog fills its boxes from the stored settings, so an empty box shows that Cancel
    // wrote nothing.
    EXPECT_STREQ(boards, "") << "what Cancel dropped is not saved";

    PostMessageA(now[0], WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_FALSE(IsWindow(now[0]));
    EXPECT_TRUE(Enabled());
    // The file was not even created: opening, Cancel and the close box all leave the settings
    // alone, and only OK saves them.
    EXPECT_EQ(GetFileAttributesA((host.home + "Quarvel\\DataOutPut\\OutPutCfg.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    Execute(1);  // a dialog without a window is replaced too
    EXPECT_EQ(ExportDialogs().size(), 1u);
}

TEST(Profile, ValuesOfAnyLengthComeBackWhole) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string file = std::string(temp) + "qelprofile-" + std::to_string(GetCurrentProcessId()) + ".ini";
    // The lengths sit on both sides of 260 and 512, where a reader with a fixed buffer would start
    // to cut, and 5000 lies well past them.
    for (int n : {0, 1, 259, 260, 510, 511, 512, 513, 1023, 5000}) {
        std::string value;
        for (int i = 0; i < n; ++i) value += (char)('a' + i % 26);
        // A comma in the middle makes the value look like the lists really stored; lengths 0 and 1
        // have no room for one.
        if (n > 1) value[n / 2] = ',';
        ASSERT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", value.c_str())) << n;
        EXPECT_EQ(std::string(ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards").GetString()), value) << n;
    }
    EXPECT_STREQ(ReadProfileString(file.c_str(), "DEFAULTBOARD", "Missing", "dflt").GetString(), "dflt");
    EXPECT_STREQ(ReadProfileString((file + ".none").c_str(), "DEFAULTBOARD", "DefaultBoards").GetString(), "");
    DeleteFileA(file.c_str());
}

// The platform's writer may cut or drop a long value and still answer success: a value is stored
// whole, or not at all with the previous one kept, and the answer says which.
TEST(Profile, ALongValueIsStoredWholeOrNotAtAll) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string file = std::string(temp) + "qelprofile-long-" + std::to_string(GetCurrentProcessId()) + ".ini";
    for (int n : {32766, 32767, 32768, 40000, 70000}) {
        // Each length starts from a new file with two keys: the one about to be overwritten and a
        // neighbour that must come through untouched.
        DeleteFileA(file.c_str());
        ASSERT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", "before,"));
        ASSERT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultArgs", "CLOSE,"));
        std::string value;
        // Every tenth character is a comma, so the value starts "abcdefghi,klm".
        for (int i = 0; i < n; ++i) value += i % 10 == 9 ? ',' : (char)('a' + i % 26);
        // Either answer is accepted, since the limit belongs to the platform. What is tested is
        // that the answer agrees with what a read finds afterwards.
        const bool stored = WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", value.c_str());
        const std::string back = ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards").GetString();
        // Compared as a flag: a failure must not print 70,000 bytes.
        EXPECT_TRUE(back == (stored ? value : std::string("before,")))
            << n << " bytes, stored " << stored << ", read back " << back.size() << " bytes";
        EXPECT_STREQ(ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultArgs").GetString(), "CLOSE,") << n;
    }
    // Short values are stored as every read gives them back: blanks and enclosing quotes dropped.
    const char* const asRead[][2] = {{"   ", ""}, {"  a,b,  ", "a,b,"}, {"\"q,\"", "q,"}};
    for (const auto& c : asRead) {
        EXPECT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", c[0])) << c[0];
        EXPECT_STREQ(ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards").GetString(), c[1]) << c[0];
    }
    DeleteFileA(file.c_str());
}

// A value the platform's writer takes but does not store as given (a line break ends it in the file):
// refused, and what the key held before, or its absence, is what a read finds afterwards.
TEST(Profile, AValueThatDoesNotReadBackIsRefusedAndThePreviousStays) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string file = std::string(temp) + "qelprofile-back-" + std::to_string(GetCurrentProcessId()) + ".ini";
    const char* const previous[] = {"before,", nullptr};  // nullptr: the key was absent
    for (const char* value : {"a,\nb,", "a,\r\nb,", "a,\rb,"}) {
        for (const char* before : previous) {
            SCOPED_TRACE(::testing::Message() << "previous " << (before ? before : "(absent)"));
            DeleteFileA(file.c_str());
            ASSERT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultArgs", "CLOSE,"));
            // With `before` null the key is not created, and after the refusal a read must still
            // give its default, "(absent)". A key left behind with an empty value would fail that.
            if (before) {
                ASSERT_TRUE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", before));
            }
            EXPECT_FALSE(WriteProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", value))
                << "a cut value taken as stored";
            EXPECT_STREQ(ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultBoards", "(absent)").GetString(),
                         before ? before : "(absent)");
            EXPECT_STREQ(ReadProfileString(file.c_str(), "DEFAULTBOARD", "DefaultArgs").GetString(), "CLOSE,");
        }
    }
    DeleteFileA(file.c_str());
}

namespace {
// ---- runs that write a file: a board whose members depend on the group, and a worker the test can hold ----

// Holds the worker in its memory query (one after each series it fetches and one after each day) until
// `release` answers true on this thread, where it pumps or waits dispatching sent messages (RunHold).
struct WorkerGate {
    // On the worker thread.
    void Query() {
        // Only the query whose number equals holdAt stops; earlier and later ones pass. The count
        // is 1 at the first query, so a holdAt of 0 matches none.
        if (++queries != holdAt) return;
        held = true;
        hold.Wait(holdAt);
        held = false;
    }
    // A plain int, and `release` a plain function, that the worker also reads: set both before OK
    // starts the run. The two atomics below are the ones that change while it is running.
    int holdAt = 0;  // the memory query that holds; 0: none
    std::function<bool()> release;
    std::atomic<int> queries{0};
    std::atomic<bool> held{false};
    // With no `release` set the condition stays false, so a test that sets holdAt has to supply
    // one.
    RunHold hold{[this](int) { return release && release(); }};
};

// Bars by date; the value of every indicator is the close plus 100 times the period type asked for,
// so the file shows which period the run used.
struct Series final : IKlineChain {
    Series(std::vector<std::pair<uint32_t, float>> bars, int type) : bars(std::move(bars)), type(type) {}
    int GetCount() override { return (int)bars.size(); }
    uint32_t GetDate(int i) override { return i >= 0 && i < GetCount() ? bars[(size_t)i].first : 0; }
    uint32_t GetTime(int) override { return 0; }
    // 甲's first close of 10 reads as 10 for type 0 and as 10 + 100 * 2 = 210 for type 2, so a run
    // that used the wrong period shows in the file.
    float GetValue(int i, int) override { return i >= 0 && i < GetCount() ? bars[(size_t)i].second + 100.0f * type : 0.0f; }
    // Counts and does not delete: the object belongs to its RunGoods and stays valid after the
    // release.
    void Release() override { ++*released; }
    int FindDate(uint32_t day) override {
        for (int i = 0; i < GetCount(); ++i)
            if (bars[(size_t)i].first == day) return i;
        return -1;
    }
    std::vector<std::pair<uint32_t, float>> bars;
    int type;
    std::atomic<int>* released = nullptr;
};

struct RunGoods : IGoodsInfo {
    RunGoods(const char* full, const char* name, std::vector<std::pair<uint32_t, float>> bars)
        : full(full), name(name), bars(std::move(bars)) {}
    // The market tag is the first four bytes of the full code and the code is the rest:
    // "SHHQ600000" gives SHHQ and 600000.
    uint32_t GetMarketTag() override { uint32_t t; std::memcpy(&t, full.data(), 4); return t; }
    const char* GetCode() override { return full.c_str() + 4; }
    const char* GetName() override { return name.c_str(); }
    const char* GetFullCode() override { return full.c_str(); }
    IKlineChain* GetDayKlineChain(int, int) override { return nullptr; }
    int IsIndex() override { return 0; }
    IKlineChain* GetKlineChain(int, int, int type, int) override {
        // Guards the list of series, which grows with every fetch. SeriesOut reads that list
        // without the lock, so it is to be called once the run has ended.
        std::lock_guard<std::mutex> lock(mutex);
        series.emplace_back(new Series(bars, type));
        series.back()->released = &released;
        return series.back().get();
    }
    std::string full, name;
    std::vector<std::pair<uint32_t, float>> bars;
    std::mutex mutex;
    std::vector<std::unique_ptr<Series>> series;  // handed out; kept for the count
    std::atomic<int> released{0};
};

// Board "M": its members are the ones of the group asked for.
struct GroupBoard : IBoard {
    int GetGoodsList(IMarketGroup* g, IGoodsInfo*** ppp) override {
        // A group without an entry gets an empty one here, hence a count of 0. The array handed
        // out is the vector's own storage, so `members` must not change while a run uses it.
        auto& list = members[g];
        *ppp = list.data();
        ++handed;
        return (int)list.size();
    }
    void FreeGoodsList(IGoodsInfo**) override { ++freed; }
    std::map<IMarketGroup*, std::vector<IGoodsInfo*>> members;
    std::atomic<int> handed{0}, freed{0};
};

struct RunBoards : IBoardDirectory {
    IBoard* FindBoard(const char* p) override { return std::string(p) == "M" ? &board : nullptr; }
    void GetBoardName(IBoard*, char* p) override { lstrcpyA(p, "M"); }
    GroupBoard board;
};

struct RunData : Data {
    void* GetDirectory(int kind, int id) override { return kind == 2 && id == 107 ? &runBoards : Data::GetDirectory(kind, id); }
    RunBoards runBoards;
};

struct RunHost : Host {
    int QueryService(int id, void** pp) override {
        // Only id 100 is redirected to runData; the other ids are answered by Host.
        if (id != 100) return Host::QueryService(id, pp);
        *pp = static_cast<IDataService*>(&runData);
        return 1;
    }
    unsigned int GetMemoryUsage() override {
        gate.Query();
        return 0;
    }
    RunData runData;
    WorkerGate gate;
};

// Two groups, each with one security of its own on board "M": 甲 (日线, 周线) and 乙 (周线 only).
class DialogRun : public LoadedPlugin {
protected:
    void SetUp() override {
        LoadedPlugin::SetUp();
        run.home = host.home;
        a.name = "甲组";
        a.AddPeriod("日线", 0, true);
        a.AddPeriod("周线", 2, true);
        b.name = "乙组";
        b.AddPeriod("周线", 2, true);
        run.runData.groups.list.items = {&a, &b};
        run.runData.runBoards.board.members = {{&a, {&goodsA}}, {&b, {&goodsB}}};
    }
    // Opens the dialog with a valid run of 2024-01-02 to 2024-01-05 (four days) set in its boxes.
    HWND OpenWithValidRun() {
        Start(run);
        Execute(1);
        std::vector<HWND> dlgs = ExportDialogs();
        if (dlgs.size() != 1) return nullptr;
        HWND dlg = dlgs[0];
        SetDlgItemTextA(dlg, IDC_EDIT_BOARDS, "M,");
        SetDlgItemTextA(dlg, IDC_EDIT_ARGS, "CLOSE,");
        SetDlgItemTextA(dlg, IDC_EDIT_FILE_PATH, host.home.c_str());
        SYSTEMTIME from = {2024, 1, 0, 2, 0, 0, 0, 0}, to = {2024, 1, 0, 5, 0, 0, 0, 0};
        SendMessageA(GetDlgItem(dlg, IDC_DATE_BEGIN), DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&from);
        SendMessageA(GetDlgItem(dlg, IDC_DATE_END), DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&to);
        return dlg;
    }
    // Serves the worker until it is held in its memory query.
    void PumpUntilHeld() {
        while (!run.gate.held) {
            Pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    int SeriesOut() {
        return (int)(goodsA.series.size() + goodsB.series.size()) - goodsA.released - goodsB.released;
    }
    std::vector<std::string> WrittenFiles() {
        std::vector<std::string> out;
        WIN32_FIND_DATAA fd;
        const CFindHandle h(FindFirstFileA((host.home + "*.txt").c_str(), &fd));
        if (!h.IsValid()) return out;
        do out.push_back(host.home + fd.cFileName);
        while (FindNextFileA(h, &fd));
        return out;
    }

    RunHost run;
    Group a, b;
    RunGoods goodsA{"SHHQ600000", "甲", {{20240102, 10.0f}, {20240104, 11.0f}}};
    RunGoods goodsB{"SZHQ000001", "乙", {{20240102, 20.0f}, {20240104, 21.0f}}};
};

// The group box and the period box changed as the dialog turns busy at OK, once OK has made its copies.
HWND g_hChangeDialog = nullptr;
// Sees messages sent to this thread's windows before they arrive. The OK button receiving
// WM_ENABLE with a zero wParam marks the moment the dialog turns busy.
LRESULT CALLBACK ChangeBoxesWhenBusy(int code, WPARAM w, LPARAM l) {
    const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(l);
    if (code == HC_ACTION && g_hChangeDialog && m->message == WM_ENABLE && !m->wParam &&
        m->hwnd == GetDlgItem(g_hChangeDialog, IDOK)) {
        HWND dlg = g_hChangeDialog;
        // Cleared before the messages below, since they pass through this same hook and would
        // start the change again. The test also reads the null as proof that the change took
        // place.
        g_hChangeDialog = nullptr;
        HWND groupBox = GetDlgItem(dlg, IDC_COMBO_MARKET_GROUP);
        SendMessageA(groupBox, CB_SETCURSEL, 1, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_COMBO_MARKET_GROUP, CBN_SELENDOK), (LPARAM)groupBox);
        // Entry 0 of 乙组 is 周线 (type 2), so both the group and the period type now differ from
        // those the run began with.
        SendMessageA(GetDlgItem(dlg, IDC_COMBO_PERIOD), CB_SETCURSEL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, w, l);
}
}  // namespace

TEST_F(DialogRun, GroupAndPeriodChangedDuringTheRunLeaveItsFileToTheFirstGroup) {
    HWND dlg = OpenWithValidRun();
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(SendMessageA(GetDlgItem(dlg, IDC_COMBO_PERIOD), CB_GETCURSEL, 0, 0), 0) << "甲组's 日线";
    run.gate.holdAt = 5;  // the fetch's check, then one a day: after the last of the four days, the close box
                          // stops the run before the shell opens the file
    bool closing = false;
    run.gate.release = [&] { return closing; };
    g_hChangeDialog = dlg;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, ChangeBoxesWhenBusy, nullptr, GetCurrentThreadId());
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0];
    EXPECT_EQ(g_hChangeDialog, nullptr) << "the boxes were changed";
    PumpUntilHeld();
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, IDC_COMBO_MARKET_GROUP), CB_GETCURSEL, 0, 0), 1) << "乙组 shown during the run";
    closing = true;
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(SeriesOut(), 0);

    std::vector<std::string> files = WrittenFiles();
    ASSERT_EQ(files.size(), 1u);
    std::string text;
    CHandle h(CreateFileA(files[0].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    h.Close();
    EXPECT_EQ(text, std::string(exportformat::kHeaderText) + ",CLOSE\r\n"
                    "2024-1-2,甲,SHHQ,600000,10.000000\r\n"
                    "2024-1-4,甲,SHHQ,600000,11.000000\r\n");
    for (const std::string& f : files) DeleteFileA(f.c_str());
}

TEST_F(DialogRun, DestroyDuringARunWaitsForTheWorkerThatOutlivedTheWindowsWait) {
    // The worker is held past the window's bounded wait (10 s) and let go only once the window is gone:
    // from then on only the object's own wait stands between the worker and the freed dialog.
    HWND dlg = OpenWithValidRun();
    ASSERT_NE(dlg, nullptr);
    // Holds at the first memory query, while the run still has a series out, so the counts below
    // show whether Destroy waited for it to be given back.
    run.gate.holdAt = 1;
    run.gate.release = [dlg] { return !IsWindow(dlg); };
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0];
    PumpUntilHeld();
    plugin->Destroy();
    // TearDown would otherwise call Destroy a second time.
    plugin = nullptr;
    EXPECT_FALSE(run.gate.held) << "Destroy returned with the worker still in the host";
    EXPECT_EQ(SeriesOut(), 0) << "Destroy returned before the run had given its series back";
    // Every member list the board handed out must have been given back by now, an empty one
    // included, since both counters run per call.
    EXPECT_EQ(run.runData.runBoards.board.freed.load(), run.runData.runBoards.board.handed.load());
    for (const std::string& f : WrittenFiles()) DeleteFileA(f.c_str());
}

namespace {
// The names of the export files in a folder (final and temporary), sorted.
std::vector<std::string> ExportNames(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    const CFindHandle h(FindFirstFileA((folder + "*OutPutFile*").c_str(), &fd));
    if (!h.IsValid()) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    std::sort(out.begin(), out.end());
    return out;
}

std::string ReadWhole(const std::string& path) {
    std::string text;
    CHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    char buf[4096];
    DWORD got = 0;
    while (h.IsValid() && ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    return text;
}

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

DWORD WINAPI EndAtOnce(void*) { return 0; }

// The process's address space taken but for pieces of 16 MiB, so no piece of the plug-in's margin is
// left while a run still finds room for its buffers and threads. Given back when it goes.
class AddressSpaceTaken {
public:
    AddressSpaceTaken() {
        // Wine loads what a thread's end needs on the Linux side at the first thread that ends, into the
        // same address space, after that thread's handle is signalled; each thread's end first waits for
        // the end of the one before. So two end first: once the second's handle is signalled, the
        // first's end is over and what it loaded is in place.
        for (int k = 0; k < 2; ++k)
            WaitForSingleObject(CHandle(CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr)), INFINITE);
        const size_t kPiece = 16u << 20;
        std::vector<char*> pieces;
        while (void* p = VirtualAlloc(nullptr, kPiece, MEM_RESERVE, PAGE_NOACCESS)) pieces.push_back((char*)p);
        for (size_t size = kPiece / 2; size >= (64u << 10); size /= 2)  // the gaps between, too
            while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) m_blocks.push_back(p);
        // Every other piece by address back: each lies between two still taken.
        std::sort(pieces.begin(), pieces.end());
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (k % 2 == 1 && k / 2 < 8) VirtualFree(pieces[k], 0, MEM_RELEASE);
            else m_blocks.push_back(pieces[k]);
        }
    }
    ~AddressSpaceTaken() { GiveBack(); }
    void GiveBack() {
        for (void* p : m_blocks) VirtualFree(p, 0, MEM_RELEASE);
        m_blocks.clear();
    }

private:
    std::vector<void*> m_blocks;
};
}  // namespace

TEST_F(DialogRun, ARunWritesUnderATemporaryNameAndAStoppedRunNamesItsFile) {
    HWND dlg = OpenWithValidRun();
    ASSERT_NE(dlg, nullptr);
    run.gate.holdAt = 1;  // after the first fetch, its row formed and the file made
    bool closing = false;
    run.gate.release = [&] { return closing; };
    SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0];
    PumpUntilHeld();
    const std::vector<std::string> during = ExportNames(host.home);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(EndsWith(during[0], (std::string(").txt") + exportformat::kTemporarySuffix).c_str())) << during[0];  // a run killed now leaves no finished-looking file

    closing = true;
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);  // stops the run: its file keeps the rows, under its name
    EXPECT_FALSE(IsWindow(dlg));
    const std::vector<std::string> after = ExportNames(host.home);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0] + exportformat::kTemporarySuffix, during[0]);
    EXPECT_EQ(ReadWhole(host.home + after[0]), std::string(exportformat::kHeaderText) + ",CLOSE\r\n"
                                                   "2024-1-2,甲,SHHQ,600000,10.000000\r\n");
    EXPECT_TRUE(g_boxes.empty());
    DeleteFileA((host.home + after[0]).c_str());
}

TEST_F(DialogRun, AnAddressSpaceWithoutRoomForTheMarginSendsEachSeriesBackAfterItsDay) {
    HWND dlg = OpenWithValidRun();
    ASSERT_NE(dlg, nullptr);
    // The third memory query comes on the second day, relieved or not: the run stops after it.
    run.gate.holdAt = 3;
    bool closing = false;
    run.gate.release = [&] { return closing; };
    {
        AddressSpaceTaken taken;
        void* margin = VirtualAlloc(nullptr, kAddressSpaceMargin, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_EQ(margin, nullptr) << "a piece of the margin is left";
        SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
        PumpUntilHeld();
        // The run's choices are made; its threads end with room: Wine's end of a thread may load what it
        // needs on the Linux side after the thread's handle is signalled, and without room it aborts.
        taken.GiveBack();
        closing = true;
        SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    EXPECT_TRUE(g_boxes.empty()) << g_boxes[0];
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(goodsA.series.size(), 2u) << "the first day's series was kept: the address space taken for room";
    EXPECT_EQ(SeriesOut(), 0);
    const std::vector<std::string> files = ExportNames(host.home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadWhole(host.home + files[0]), std::string(exportformat::kHeaderText) + ",CLOSE\r\n"
                                                   "2024-1-2,甲,SHHQ,600000,10.000000\r\n");
    DeleteFileA((host.home + files[0]).c_str());
}
