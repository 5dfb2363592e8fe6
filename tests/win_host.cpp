// The simulated host's Windows half: its services, the market in GBK, the dialog template lookup and the
// modal list picker a person answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_services.h"
#include "host/list_picker.h"
#include "host/market.h"
#include "res/resource.h"
#include "sdk/host_call.h"

namespace {

// The result has no trailing backslash, so callers add "\\" before a name. The process id keeps
// simultaneous runs apart, and a folder that already exists is simply used again.
std::string TempFolder(const char* name) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + name + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// Binary mode writes each "\n" as one byte. A failed open returns from this helper only: the
// calling test records the failure and goes on.
void Put(const std::string& path, const char* utf8) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(utf8, f);
    std::fclose(f);
}

// TRUE asks for the next window, FALSE ends the enumeration with the match stored. "#32770" is the
// system's class for dialog boxes. A longer class name is cut to 15 characters, which still cannot
// equal it.
BOOL CALLBACK MatchShownDialog(HWND h, LPARAM p) {
    char cls[16] = {};
    GetClassNameA(h, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") || !IsWindowVisible(h)) return TRUE;
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
}

// The first dialog window that thread shows, or null.
HWND DialogOfThread(DWORD thread) {
    // Stays null unless the callback finds a match, since the callback writes through the pointer
    // in that case alone.
    HWND found = nullptr;
    EnumThreadWindows(thread, MatchShownDialog, (LPARAM)&found);
    return found;
}

}  // namespace

TEST(HostServices, AnswerServicesHomeAndMemoryFigure) {
    HostOptions options;
    options.home = "C:\\host\\home\\";
    options.noService = {94};
    CHost host(options);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_TRUE(host.QueryService(sdk::kServiceData, &p));
    // The pointer comes back as void*, so it has to be the address of the IDataService base
    // itself. A caller casts it straight to that interface, with no adjustment.
    EXPECT_EQ(p, static_cast<IDataService*>(&host.data));
    EXPECT_TRUE(host.QueryService(sdk::kServiceUI, &p));
    EXPECT_TRUE(host.QueryService(sdk::kServiceRequiredA, &p));
    EXPECT_FALSE(host.QueryService(sdk::kServiceRequiredB, &p)) << "--no-service 94";
    // A refused query clears the caller's pointer, so it does not keep the service from the query
    // before.
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(host.QueryService(12345, &p));
    EXPECT_NE(host.GetComponent(sdk::kComponentCommandRegistry), nullptr);
    EXPECT_EQ(host.GetComponent(408), nullptr);

    char small[8];
    std::memset(small, 'x', sizeof small);
    // The size counts the terminator: 6 leaves room for the five characters "C:\ho" and a null at
    // small[5]. small[6] must keep its 'x', which shows that nothing is written past the given
    // size.
    host.GetHomeFolder(small, 6);
    EXPECT_STREQ(small, "C:\\ho");
    EXPECT_EQ(small[6], 'x');

    EXPECT_EQ(host.GetMemoryUsage(), 0u);  // no market, no series out
    // The options change after the host was built and the host must answer with the new figure, so
    // it reads the caller's object and that object has to outlive it. 3000000000 is above the
    // largest signed int, 2147483647, so the figure must stay unsigned all the way.
    options.hasMemory = true;
    options.memory = 3000000000u;
    EXPECT_EQ(host.GetMemoryUsage(), 3000000000u);
}

TEST(HostServices, DialogTemplateComesFromThePluginsResources) {
    HMODULE plugin = LoadLibraryA("QELDataExport.dll");
    ASSERT_NE(plugin, nullptr);
    CUIService ui;
    const DialogTemplateRecord* r = ui.GetDialogTemplate(plugin, IDD_DLG_OUTPUT, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->pTemplate, nullptr);
    EXPECT_NE(r->pInitData, nullptr) << "the file-type box's type 240 data";
    EXPECT_EQ(r->hInstance, plugin);
    EXPECT_EQ(ui.GetDialogTemplate(plugin, IDD_DLG_OUTPUT + 1, 0), nullptr);
    EXPECT_EQ(ui.GetDialogTemplate(GetModuleHandleA(nullptr), IDD_DLG_OUTPUT, 0), nullptr) << "a module without it";
    FreeLibrary(plugin);
}

TEST(HostMarket, HandsOutGbkTextsAndFindsBoardsByGbkPath) {
    const std::string dir = TempFolder("qel-win-host");
    // Made before the files because fopen creates no folders, and the series file goes into this
    // one.
    CreateDirectoryA((dir + "\\day").c_str(), nullptr);
    // The u8 literals put UTF-8 on disk, while the plain literals compared further down are GBK.
    // The comparisons therefore hold only if the loader converts the texts.
    Put(dir + "\\goods.csv", u8"full_code,name,is_index\nSHHQ600000,浦发银行,0\nSZHQ000001,平安银行,0\n");
    Put(dir + "\\boards.csv", u8"board,full_code\n内地股市\\沪深A股,SHHQ600000\n内地股市\\沪深A股,SZHQ000001\n");
    Put(dir + "\\groups.csv", u8"group,markets\n深圳市场,SZHQ\n");
    Put(dir + "\\day\\SZHQ000001.csv", "date,open,high,low,close,volume,amount\n20240102,1,2,0.5,1.5,10,15\n");
    HostOptions options;
    options.market = dir;
    options.pickBoards = {"内地股市\\沪深A股"};  // GBK, as the command line gives it
    std::string error;
    std::unique_ptr<market::Market> m = LoadHostMarket(options, error);
    ASSERT_TRUE(m) << error;

    IGoodsInfo* g = m->Goods()->FindGoods("SZHQ000001");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->GetName(), "平安银行");
    IBoard* board = m->Boards()->FindBoard("内地股市\\沪深A股");
    ASSERT_NE(board, nullptr);
    char name[256];
    m->Boards()->GetBoardName(board, name);
    EXPECT_STREQ(name, "内地股市\\沪深A股");
    IHostList* groups = m->Groups()->GetList();
    // The position is a cursor: GetNext returns the item at it and moves it on. It must be fetched
    // again from GetHeadPosition before walking another list, as is done for the periods below.
    void* pos = groups->GetHeadPosition();
    IMarketGroup* sz = static_cast<IMarketGroup*>(groups->GetNext(&pos));
    EXPECT_STREQ(sz->GetName(), "深圳市场");
    IHostList* periods = static_cast<IPeriodDirectory*>(sz->GetDirectory(109, 141))->GetList();
    pos = periods->GetHeadPosition();
    EXPECT_STREQ(static_cast<KlinePeriodItem*>(periods->GetNext(&pos))->szName, "1分钟");

    IGoodsInfo** list = nullptr;
    // The board holds SHHQ600000 and SZHQ000001, but the group lists only the market SZHQ, so one
    // entry is left. The array goes back through the same board's FreeGoodsList.
    ASSERT_EQ(board->GetGoodsList(sz, &list), 1);
    EXPECT_STREQ(list[0]->GetFullCode(), "SZHQ000001");
    board->FreeGoodsList(list);
    // pickBoards has one entry. The first call uses it up, so the second has nothing left to pick
    // and answers null.
    EXPECT_EQ(m->SelectBoard(nullptr), board);
    EXPECT_EQ(m->SelectBoard(nullptr), nullptr);

    CHost host(options);
    // The host gets a plain pointer and the unique_ptr stays the owner. As m is declared before
    // host, it is destroyed after it.
    host.data.market = m.get();
    IKlineChain* s = g->GetDayKlineChain(0, -1);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(host.GetMemoryUsage(), 0u) << "the series out count";
    // The series was the only thing counted, so giving it back must bring the figure to 0 and
    // leave the leak report with nothing to tell.
    s->Release();
    EXPECT_EQ(host.GetMemoryUsage(), 0u);
    EXPECT_FALSE(ReportMarketLeaks(*m));

    Put(dir + "\\goods.csv", u8"full_code,name,is_index\nSHHQ600000,浦发🙂,0\n");
    EXPECT_FALSE(LoadHostMarket(options, error));
    EXPECT_NE(error.find("goods.csv:2: "), std::string::npos) << error;
    // RemoveDirectoryA takes only empty folders, so the files go before their folder and "day"
    // before its parent.
    DeleteFileA((dir + "\\day\\SZHQ000001.csv").c_str());
    RemoveDirectoryA((dir + "\\day").c_str());
    for (const char* f : {"\\goods.csv", "\\boards.csv", "\\groups.csv"}) DeleteFileA((dir + f).c_str());
    RemoveDirectoryA(dir.c_str());
}

// The faults of the memory figure, the Windows half's operation (the others: tests/core_host.cpp), fire
// at the query: counted as called and raised, the figure all taken or the host's foreign exception.
TEST(HostServices, TheMemoryFigureFaultsFireAtTheQuery) {
    const std::string dir = TempFolder("qel-win-host-faults");
    Put(dir + "\\goods.csv", "full_code,name,is_index\n");
    Put(dir + "\\boards.csv", "board,full_code\n");
    // Counts the table rows that were run. Without the check at the end, a filter that matched
    // nothing would let the test pass without testing anything.
    int rows = 0;
    for (size_t k = 0; k < market::kFaultNameCount; ++k) {
        const market::FaultName& row = market::kFaultNames[k];
        // Keeps the memory-full kind whatever its operation, and other kinds only when they are
        // aimed at GetMemoryUsage.
        if (row.kind != market::FaultKind::kMemoryFull && row.op != market::HostOp::kGetMemoryUsage) continue;
        SCOPED_TRACE(row.name);
        ++rows;
        HostOptions options;
        options.market = dir;
        options.fault = row.kind;
        options.faultOp = row.op;
        std::string error;
        std::unique_ptr<market::Market> m = LoadHostMarket(options, error);
        ASSERT_TRUE(m) << error;
        CHost host(options);
        host.data.market = m.get();
        unsigned int figure = 0;
        // TryCallHost turns an exception out of the host into false, so the test can go on to
        // check the counters. The figure is captured by reference and means something only when
        // the answer is true.
        const bool answered = TryCallHost([&] { figure = host.GetMemoryUsage(); });
        if (row.kind == market::FaultKind::kMemoryFull) {
            EXPECT_TRUE(answered);
            EXPECT_EQ(figure, 0xFFFFFFFFu);
        } else {
            EXPECT_FALSE(answered) << "a foreign exception out of the query";
        }
        // Each row loads its own market, so the counters start afresh and one query gives exactly
        // one call and one raised fault.
        EXPECT_EQ(m->Faults().Calls(), 1u);
        EXPECT_EQ(m->Faults().Raised(), 1u);
    }
    EXPECT_EQ(rows, 2);
    for (const char* f : {"\\goods.csv", "\\boards.csv"}) DeleteFileA((dir + f).c_str());
    RemoveDirectoryA(dir.c_str());
}

TEST(HostListPicker, APersonPicksAnEntryOrCancels) {
    // In the second case entry 1 is selected and then cancelled, so the -1 shows that the button
    // decides, not the selection left in the list.
    struct Case { const char* title; int select; WORD button; int want; };
    const Case cases[] = {
        {"选择板块", 2, IDOK, 2},
        {"选择指标", 1, IDCANCEL, -1},
    };
    const std::vector<std::string> items = {"内地股市\\沪深A股", "MA(5)", "内地股市\\新行业板块指数"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The person answers whatever dialog the picker's thread shows, so a wrong one fails here
        // instead of waiting for an answer, and stops looking once the picker has returned.
        const DWORD picker = GetCurrentThreadId();
        // The flags are atomic because both threads use them while running. The two strings are
        // plain: the person's thread writes them and the test reads them only after join.
        std::atomic<bool> returned{false}, answered{false};
        std::string caption, seen;
        std::thread person([&] {
            HWND dlg = nullptr;
            while (!returned && !(dlg = DialogOfThread(picker))) Sleep(1);
            if (!dlg) return;
            char text[64] = {};
            GetWindowTextA(dlg, text, sizeof text);
            caption = text;
            HWND list = GetDlgItem(dlg, 100);
            // Emptied so that a failed LB_GETTEXT cannot leave the caption to be taken for the
            // entry. The message has no size limit, so the buffer must hold the whole text: entry
            // 2 is 23 bytes in GBK, plus the null.
            text[0] = 0;
            SendMessageA(list, LB_GETTEXT, 2, (LPARAM)text);
            seen = text;
            SendMessageA(list, LB_SETCURSEL, (WPARAM)c.select, 0);
            // The selection is sent, so it is in place before the button arrives. The click is
            // posted, so this thread does not wait for the dialog to act on it.
            PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
            answered = true;
        });
        const int k = PickFromList(nullptr, c.title, items);
        // Must come before join: if no dialog was ever shown, this flag is what ends the person's
        // search loop.
        returned = true;
        person.join();
        ASSERT_TRUE(answered) << "the picker returned without showing its list";
        EXPECT_EQ(caption, c.title);
        EXPECT_EQ(seen, items[2]) << "entries in the order given";
        EXPECT_EQ(k, c.want);
    }
}
