// The simulated host's own answers that the plug-in relies on: the market folder reader, the periods,
// the indicator figures, the series' edge answers, the counters and the pickers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "host/core/market_data.h"
#include "host/core/market_objects.h"
#include "host/core/periods.h"

namespace fs = std::filesystem;
using market::Market;
using market::MarketData;

// Allocations of this thread fail from the N-th on while g_failFrom is N > 0, so the host's answers
// out of memory can be seen; 0 lets every allocation through.
static thread_local long g_failFrom = 0;
// Counts down before it allocates: with g_failFrom at 3 the first two calls take it to 2 and 1 and
// succeed, and the third takes it to 0 and throws. The counter is thread_local, so arming it in
// one thread leaves the allocations of other threads alone. The standard array and nothrow forms
// of new forward here, so containers and strings are covered as well.
void* operator new(size_t n) {
    if (g_failFrom > 0 && --g_failFrom == 0) {
        // Put back to 1 so that the next call counts down to 0 again and throws too. Left at 0, it
        // would switch the failures off after the first one.
        g_failFrom = 1;  // and every one after
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which the next line would take for exhausted memory, so a request
    // for nothing asks for one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// The replacements pair malloc with free themselves; the compiler sees only new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The size is ignored because free finds the block by its address alone. Both forms are replaced,
// since the compiler may call either one for the same object.
void operator delete(void* p, size_t) noexcept { std::free(p); }
// Over-aligned objects (a series header starts a cache line) fail the same way: the block is taken
// from the plain new above, with room to align it and to keep where it began.
void* operator new(size_t n, std::align_val_t a) {
    const size_t align = (size_t)a;
    // The extra align bytes leave room to move the start up, and the extra pointer leaves room
    // below it for the raw address. As the request goes through the plain new, an over-aligned
    // object uses up one count of g_failFrom like any other.
    char* raw = static_cast<char*>(::operator new(n + align + sizeof(void*)));
    char* p = raw + sizeof(void*);
    // Moves p up to the next multiple of align. With align 64 and p 24 bytes past a boundary it
    // adds 64 - 24 = 40. When p is already on a boundary, 64 - 0 = 64 and the outer modulo turns
    // that into 0.
    p += (align - (uintptr_t)p % align) % align;
    // The block's true start is written just below the aligned address, where the matching delete
    // reads it. There is room for it in every case, because p began one pointer past raw and has
    // only moved up.
    std::memcpy(p - sizeof(void*), &raw, sizeof raw);
    return p;
}
// Must mirror the aligned new: free needs the address malloc returned, which is the one stored
// below p and not p itself.
void operator delete(void* p, std::align_val_t) noexcept {
    // Deleting null is legal, and there is no stored address below a null pointer to read.
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
    ::operator delete(raw);
}
// Forwards to the unsized aligned form, which recovers the raw block and needs neither the size
// nor the alignment value.
void operator delete(void* p, size_t, std::align_val_t a) noexcept { operator delete(p, a); }

namespace {

long ProcessId() {
#ifdef _WIN32
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}

// A market folder of its own per test, removed afterwards.
class Folder {
public:
    // Builds an empty folder under the system's temporary path, named by process id and serial
    // number. These calls throw on failure, so a test whose folder can't be made stops here
    // instead of loading something else.
    Folder() {
        // Shared by all Folder objects of the process, so that a test holding two at once, or
        // making one per loop pass, gets a different path each time.
        static std::atomic<int> serial{0};
        // ctest runs each case in its own process, several at once: the process id keeps them apart.
        m_path = fs::temp_directory_path() /
                 ("qel-core-host-" + std::to_string((long long)ProcessId()) + "-" + std::to_string(++serial));
        // Process ids get reused, so a run that ended before its destructors may have left a
        // folder of the same name. Its old files would be read as part of this market.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    // Uses the error_code form because a destructor must not throw: a file that can't be removed
    // leaves the folder behind and doesn't end the test run.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // Writes one file under the folder, making subfolders such as day or min1 as needed. Writing a
    // name again replaces its content, which tests use to swap one file of the small market for
    // their own.
    Folder& Put(const std::string& name, const std::string& text) {
        const fs::path p = m_path / name;
        fs::create_directories(p.parent_path());
        // Binary mode keeps \r\n and lone \r as given, which the line break tests depend on. The
        // stream is a temporary, so the file is flushed and closed at the end of this statement,
        // before a loader can open it.
        std::ofstream(p, std::ios::binary) << text;
        return *this;
    }
    std::string Path() const { return m_path.string(); }

private:
    fs::path m_path;
};

const char kGoods[] = "full_code,name,is_index\n";
const char kDay[] = "date,open,high,low,close,volume,amount\n";
const char kMin[] = "date,time,open,high,low,close,volume,amount\n";

// Two stocks of two markets and an index; boards, groups and a few bars.
void PutSmallMarket(Folder& f) {
    // The rows carry edge cases of their own: \r\n line ends, a quoted name with a comma in it and
    // a blank line between two rows.
    f.Put("goods.csv", std::string(kGoods) + u8"SHHQ000001,上证指数,1\r\n" + u8"SHHQ600000,\"浦发,银行\",0\r\n\r\n" +
                           u8"SZHQ000001,平安银行,0\r\n");
    // Gives four boards in file order. The one whose code is empty exists but has no members, and
    // the stock board lists SZHQ000001 before SHHQ600000, so a test can tell line order from
    // sorted order.
    f.Put("boards.csv", std::string("board,full_code\n") + u8"内地股市\\沪深A股,SZHQ000001\n" +
                            u8"内地股市\\沪深A股,SHHQ600000\n" + u8"内地股市\\新行业板块指数,SHHQ000001\n" +
                            u8"空板块,\n" + "Index\\All,SHHQ000001\n");
    f.Put("groups.csv", std::string("group,markets\n") + u8"沪深市场,SHHQ SZHQ\n" + u8"上海市场,SHHQ\n");
    // Many tests count on these bars: four days for SHHQ000001, one day for SHHQ600000 and no day
    // file at all for SZHQ000001. No min1 file is written here, so a test that needs minute bars
    // adds its own.
    f.Put("day/SHHQ000001.csv", std::string(kDay) + "20240102,10,11,9,10,100,1000\n20240103,11,12,10,11,200,2000\n" +
                                    "20240104,12,13,11,12,300,3000\n20240105,13,14,12,13,400,4000\n");
    f.Put("day/SHHQ600000.csv", std::string(kDay) + "20240102,1,1,1,1,1,1\n");
}

// Reads the folder and moves the result into a Market. The check is an EXPECT because an ASSERT
// can't return from a function with a result, so after a failed load the test goes on with the
// data as the reader left it.
std::unique_ptr<Market> Load(const Folder& f, market::PickerHooks hooks = {}) {
    MarketData data;
    std::string error;
    EXPECT_TRUE(market::LoadMarketFolder(f.Path(), data, error)) << error;
    return std::make_unique<Market>(std::move(data), nullptr, std::move(hooks));
}

// Collects a host list by its position protocol: GetNext returns the item at pos and moves pos on,
// and a null position ends the walk. The items come back as void*, so the caller has to cast them
// to the type that list holds.
std::vector<void*> Walk(IHostList* list) {
    std::vector<void*> out;
    for (void* pos = list->GetHeadPosition(); pos;) out.push_back(list->GetNext(&pos));
    return out;
}

// Times are plain numbers here, so 93100 is 09:31:00. The amount is ten times the volume, which
// lets a test check summed amounts as ten times the summed volume without a second set of figures.
market::Bar MinuteBar(uint32_t date, uint32_t time, double open, double high, double low, double close, double vol) {
    market::Bar b;
    b.date = date, b.time = time, b.open = open, b.high = high, b.low = low, b.close = close;
    b.volume = vol, b.amount = vol * 10;
    return b;
}

// The header brings its own line break and each row gets one. An empty string in rows therefore
// makes a blank line, which still counts in the line numbers the reader reports.
std::string Bars(const char* header, const std::vector<std::string>& rows) {
    std::string s = header;
    for (const std::string& r : rows) s += r + "\n";
    return s;
}

}  // namespace

TEST(HostMarketFolder, ServesGoodsBoardsAndGroupsAsWritten) {
    Folder f;
    PutSmallMarket(f);
    // Declared after f, so the market is destroyed before its folder is deleted. The tests below
    // keep the same order.
    auto m = Load(f);

    IGoodsInfo* pufa = m->Goods()->FindGoods("SHHQ600000");
    ASSERT_NE(pufa, nullptr);
    EXPECT_STREQ(pufa->GetName(), u8"浦发,银行");  // quoted field keeps its comma
    EXPECT_STREQ(pufa->GetCode(), "600000");
    EXPECT_STREQ(pufa->GetFullCode(), "SHHQ600000");
    // The tag is the four market letters as they lie in memory. Copying them with memcpy gives the
    // expected number on either byte order, which a written-out constant would not.
    uint32_t tag;
    std::memcpy(&tag, "SHHQ", 4);
    EXPECT_EQ(pufa->GetMarketTag(), tag);
    EXPECT_EQ(pufa->IsIndex(), 0);
    EXPECT_EQ(m->Goods()->FindGoods("SHHQ000001")->IsIndex(), 1);
    // One character short of a listed code: the lookup must not accept a prefix.
    EXPECT_EQ(m->Goods()->FindGoods("SHHQ60000"), nullptr);

    std::vector<void*> groups = Walk(m->Groups()->GetList());
    ASSERT_EQ(groups.size(), 2u);
    IMarketGroup* both = static_cast<IMarketGroup*>(groups[0]);
    IMarketGroup* sh = static_cast<IMarketGroup*>(groups[1]);
    EXPECT_STREQ(both->GetName(), u8"沪深市场");
    EXPECT_STREQ(sh->GetName(), u8"上海市场");

    IBoard* stocks = m->Boards()->FindBoard(u8"内地股市\\沪深A股");
    ASSERT_NE(stocks, nullptr);
    EXPECT_EQ(m->Boards()->FindBoard(u8"内地股市"), nullptr);  // exact paths only
    char name[256];
    m->Boards()->GetBoardName(m->Boards()->FindBoard("Index\\All"), name);
    EXPECT_STREQ(name, "Index\\All");
    // Filled with x first, so the empty string expected below can come only from the call itself
    // writing a terminator.
    std::memset(name, 'x', sizeof name);
    // The address of the buffer stands in for a board the host never made. It has no vtable behind
    // it, so the host has to recognise its boards by address and must not call through the
    // pointer.
    m->Boards()->GetBoardName(reinterpret_cast<IBoard*>(&name), name);
    EXPECT_STREQ(name, "") << "not a board of ours";

    struct Case { IMarketGroup* group; std::vector<std::string> codes; };
    const Case cases[] = {
        {nullptr, {"SZHQ000001", "SHHQ600000"}},  // every member, in line order
        {both, {"SZHQ000001", "SHHQ600000"}},
        {sh, {"SHHQ600000"}},
    };
    // The group acts as a market filter: SHHQ SZHQ lets both members through, SHHQ alone drops
    // SZHQ000001, and a null group filters nothing. The order stays that of boards.csv in each
    // case.
    for (const Case& c : cases) {
        IGoodsInfo** list = nullptr;
        const int n = stocks->GetGoodsList(c.group, &list);
        ASSERT_EQ(n, (int)c.codes.size());
        for (int i = 0; i < n; ++i) EXPECT_EQ(list[i]->GetFullCode(), c.codes[(size_t)i]);
        // Each array handed out has to go back to the board; the leak report at the end of the
        // test counts them.
        stocks->FreeGoodsList(list);
    }
    IBoard* empty = m->Boards()->FindBoard(u8"空板块");
    ASSERT_NE(empty, nullptr);
    // Starts as a non-null address, so the null expected below shows that the host writes the
    // pointer even when it has nothing to list.
    IGoodsInfo** list = reinterpret_cast<IGoodsInfo**>(&list);
    EXPECT_EQ(empty->GetGoodsList(nullptr, &list), 0);
    EXPECT_EQ(list, nullptr);
    std::vector<std::string> lines;
    // The three filled lists were freed and the empty answer gave no array, so nothing is
    // outstanding.
    EXPECT_FALSE(m->LeakReport(lines));
}

TEST(HostMarketFolder, WithoutGroupsFileOneGroupCoversEveryMarket) {
    Folder f;
    PutSmallMarket(f);
    // Deletes the file that PutSmallMarket wrote. The reader must treat it as optional and make up
    // one group that lets both stocks through, where the file would have given two groups.
    fs::remove(fs::path(f.Path()) / "groups.csv");
    auto m = Load(f);
    std::vector<void*> groups = Walk(m->Groups()->GetList());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_STREQ(static_cast<IMarketGroup*>(groups[0])->GetName(), u8"全部市场");
    IGoodsInfo** list = nullptr;
    IBoard* stocks = m->Boards()->FindBoard(u8"内地股市\\沪深A股");
    EXPECT_EQ(stocks->GetGoodsList(static_cast<IMarketGroup*>(groups[0]), &list), 2);
    stocks->FreeGoodsList(list);
}

TEST(HostMarketFolder, AQuotedNameKeepsItsLineBreaks) {
    Folder f;
    PutSmallMarket(f);
    // Replaces goods.csv but keeps the same three codes, because boards.csv still refers to them
    // and an unknown code there makes the load fail. The breaks inside the quotes are \r, \n and
    // \r\n, next to a doubled quote that stands for one.
    f.Put("goods.csv", std::string(kGoods) + u8"SHHQ000001,\"回\r车\",1\r\n" + u8"SHHQ600000,\"换\n\"\"行\r\n\",0\n" +
                           "SZHQ000001,\"a\nb\",0\n");
    auto m = Load(f);
    const char* want[][2] = {{"SHHQ000001", u8"回\r车"}, {"SHHQ600000", u8"换\n\"行\r\n"}, {"SZHQ000001", "a\nb"}};
    for (const auto& w : want) {
        IGoodsInfo* goods = m->Goods()->FindGoods(w[0]);
        ASSERT_NE(goods, nullptr) << w[0];
        EXPECT_STREQ(goods->GetName(), w[1]);
    }
}

TEST(HostMarketFolder, RejectsMalformedLineNamingFileAndLine) {
    struct Case { const char* what; const char* file; std::string text; const char* where; };
    const Case cases[] = {
        {"bad date", "day/SHHQ000001.csv", Bars(kDay, {"20240102,1,1,1,1,1,1", "20240230,1,1,1,1,1,1"}),
         "day/SHHQ000001.csv:3: "},
        {"unsorted daily bars", "day/SHHQ000001.csv",
         Bars(kDay, {"20240103,1,1,1,1,1,1", "", "20240102,1,1,1,1,1,1"}), "day/SHHQ000001.csv:4: "},
        {"repeated daily bar", "day/SHHQ000001.csv", Bars(kDay, {"20240103,1,1,1,1,1,1", "20240103,1,1,1,1,1,1"}),
         "day/SHHQ000001.csv:3: "},
        {"unsorted minute bars", "min1/SHHQ600000.csv",
         Bars(kMin, {"20240102,093200,1,1,1,1,1,1", "20240102,093100,1,1,1,1,1,1"}), "min1/SHHQ600000.csv:3: "},
        {"bad time", "min1/SHHQ600000.csv", Bars(kMin, {"20240102,0931,1,1,1,1,1,1"}), "min1/SHHQ600000.csv:2: "},
        {"short day row", "day/SHHQ000001.csv", Bars(kDay, {"20240102,1,1,1,1,1"}), "day/SHHQ000001.csv:2: "},
        {"bad number", "day/SHHQ000001.csv", Bars(kDay, {"20240102,1,1,1,1e3,1,1"}), "day/SHHQ000001.csv:2: "},
        {"short goods row", "goods.csv", std::string(kGoods) + "SHHQ000001,1\n", "goods.csv:2: "},
        {"code longer than 20 bytes", "goods.csv", std::string(kGoods) + "SHHQ000001,a,1\nSHHQ12345678901234567,b,0\n",
         "goods.csv:3: "},
        {"is_index not 0 or 1", "goods.csv", std::string(kGoods) + "SHHQ000001,a,2\n", "goods.csv:2: "},
        {"unknown security in a board", "boards.csv", std::string("board,full_code\nA,SHHQ000001\nA,SZHQ999999\n"),
         "boards.csv:3: "},
        {"wrong header", "boards.csv", std::string("board,code\n"), "boards.csv:1: "},
        {"byte-order mark", "groups.csv", std::string("\xEF\xBB\xBFgroup,markets\n"), "groups.csv:1: "},
        {"group without markets", "groups.csv", std::string("group,markets\nA,\n"), "groups.csv:2: "},
        {"unbalanced quote", "goods.csv", std::string(kGoods) + "SHHQ000001,\"a,1\n", "goods.csv:2: "},
        {"a line after a name of two lines", "goods.csv", std::string(kGoods) + "SHHQ000001,\"a\nb\",1\nSHHQ600000,b,2\n",
         "goods.csv:4: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        // A valid list to start from, so that the file under test is the one thing wrong. For the
        // goods.csv cases the next line overwrites it.
        f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\nSHHQ600000,b,0\n");
        f.Put(c.file, c.text);
        MarketData out;
        // A marker placed in the output beforehand: it must survive the failed load, which shows
        // that the reader fills the caller's data only once everything has been read.
        out.goods.push_back({"KEPT", "", false});
        std::string error;
        EXPECT_FALSE(market::LoadMarketFolder(f.Path(), out, error));
        // rfind with position 0 can match only at the very start, so this tests that the error
        // begins with the expected place. The next check asks for some text after it.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
        EXPECT_GT(error.size(), std::strlen(c.where)) << "says what is wrong";
        ASSERT_EQ(out.goods.size(), 1u) << "nothing half-loaded";
        EXPECT_EQ(out.goods[0].fullCode, "KEPT");
    }
}

// GroupMinutes takes the bars of one day in runs of five. The first run, 09:31 to 09:35, opens at
// its first open 10, peaks at 12, bottoms at 8, closes at its last close 9.8 and sums volumes 1 to
// 5 to 15. It is stamped with its last bar's time, 93500. The two bars left over form a group of 6
// + 7 = 13, and no group crosses into the next day.
TEST(HostPeriods, FiveMinuteBarsGroupWithinEachDay) {
    const std::vector<market::Bar> minutes = {
        MinuteBar(20240102, 93100, 10, 11, 9, 10.5, 1), MinuteBar(20240102, 93200, 10.5, 12, 10, 11, 2),
        MinuteBar(20240102, 93300, 11, 11.5, 8, 9, 3),   MinuteBar(20240102, 93400, 9, 9.5, 8.5, 9.2, 4),
        MinuteBar(20240102, 93500, 9.2, 10, 9, 9.8, 5),  MinuteBar(20240102, 93600, 9.8, 13, 9.7, 12, 6),
        MinuteBar(20240102, 93700, 12, 12.5, 11, 11.5, 7),
        MinuteBar(20240103, 93100, 20, 21, 19, 20, 8),   MinuteBar(20240103, 93200, 20, 22, 18, 21, 9),
    };
    const std::vector<market::Bar> five = market::GroupMinutes(minutes, 5);
    struct Want { uint32_t date, time; double open, high, low, close, volume; };
    const Want want[] = {
        {20240102, 93500, 10, 12, 8, 9.8, 15},    // five bars
        {20240102, 93700, 9.8, 13, 9.7, 11.5, 13},  // the day's short rest
        {20240103, 93200, 20, 22, 18, 21, 17},    // a new day starts a new group
    };
    ASSERT_EQ(five.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(five[k].date, want[k].date);
        EXPECT_EQ(five[k].time, want[k].time);
        // Exact comparison is fair here: prices are picked from the input and not calculated, and
        // the sums are small whole numbers that a double holds exactly.
        EXPECT_EQ(five[k].open, want[k].open);
        EXPECT_EQ(five[k].high, want[k].high);
        EXPECT_EQ(five[k].low, want[k].low);
        EXPECT_EQ(five[k].close, want[k].close);
        EXPECT_EQ(five[k].volume, want[k].volume);
        EXPECT_EQ(five[k].amount, want[k].volume * 10);
    }
}

TEST(HostPeriods, WeeksAreIsoWeeksAndMonthsCalendarMonthsCutWhole) {
    Folder f;
    f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\n");
    // 2020-W53 runs from Monday 28 December to Sunday 3 January; 1 January is a holiday.
    f.Put("day/SHHQ000001.csv", Bars(kDay, {"20201228,1,5,1,2,1,10", "20201229,2,6,1,3,1,10", "20201231,3,4,0.5,4,1,10",
                                            "20210104,4,5,3,5,2,20", "20210106,5,9,4,6,2,20", "20210108,6,7,5,7,2,20"}));
    auto m = Load(f);
    IGoodsInfo* g = m->Goods()->FindGoods("SHHQ000001");
    // A period is dated by its last trading day, so the first week is 20201231 although it runs to
    // 3 January. It opens at 1, peaks at 6, bottoms at 0.5 and closes at 4. An upper bound of
    // 20210106 falls inside the second week, whose last bar is 20210108, so that week is dropped
    // and not shortened. A bound on the last bar itself, as for December, keeps the whole period.
    struct Case { int type, upper; std::vector<uint32_t> dates; std::vector<float> open, high, low, close; };
    const Case cases[] = {
        {market::kPeriodWeek, -1, {20201231, 20210108}, {1, 4}, {6, 9}, {0.5f, 3}, {4, 7}},
        {market::kPeriodWeek, 20210106, {20201231}, {1}, {6}, {0.5f}, {4}},  // the cut week is left out
        {market::kPeriodMonth, -1, {20201231, 20210108}, {1, 4}, {6, 9}, {0.5f, 3}, {4, 7}},
        {market::kPeriodMonth, 20201231, {20201231}, {1}, {6}, {0.5f}, {4}},
        {market::kPeriodDay, 20210104, {20201228, 20201229, 20201231, 20210104}, {1, 2, 3, 4}, {5, 6, 4, 5},
         {1, 1, 0.5f, 3}, {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " to " + std::to_string(c.upper));
        IKlineChain* s = g->GetKlineChain(0, c.upper, c.type, 1);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->GetCount(), (int)c.dates.size());
        for (int i = 0; i < s->GetCount(); ++i) {
            EXPECT_EQ(s->GetDate(i), c.dates[(size_t)i]);
            EXPECT_EQ(s->GetValue(i, sdk::kValueOpen), c.open[(size_t)i]);
            EXPECT_EQ(s->GetValue(i, sdk::kValueHigh), c.high[(size_t)i]);
            EXPECT_EQ(s->GetValue(i, sdk::kValueLow), c.low[(size_t)i]);
            EXPECT_EQ(s->GetValue(i, sdk::kValueClose), c.close[(size_t)i]);
        }
        s->Release();
    }
    // Weekly volume and amount are sums.
    IKlineChain* w = g->GetKlineChain(0, -1, market::kPeriodWeek, 1);
    int vol = -1;
    ASSERT_TRUE(m->Catalog().FindIndicator("VOL", &vol));
    // Three days of volume 1 make the first week and three of volume 2 the second, so a weekly bar
    // that took over its last day's volume would show 1 and 2.
    EXPECT_EQ(w->GetValue(0, vol), 3.0f);
    EXPECT_EQ(w->GetValue(1, vol), 6.0f);
    w->Release();
}

TEST(HostIndicators, MaEmaMacdMatchHandComputedFigures) {
    Folder f;
    f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\n");
    f.Put("day/SHHQ000001.csv",
          Bars(kDay, {"20240102,1,1,1,10,1,1", "20240103,1,1,1,11,1,1", "20240104,1,1,1,12,1,1", "20240105,1,1,1,13,1,1"}));
    auto m = Load(f);
    IKlineChain* s = m->Goods()->FindGoods("SHHQ000001")->GetDayKlineChain(0, -1);
    ASSERT_NE(s, nullptr);
    // MA(3) starts with the closes there are: 10, then (10 + 11) / 2 = 10.5, then the full window.
    // For MACD(1,3,2) the short average is the close itself, so dif at bar 1 is 11 - 10.5 = 0.5.
    // Its dea is (2 * 0.5 + 0) / 3 = 1/3, and the answer is twice the gap, 2 * (1/2 - 1/3) = 1/3.
    struct Case { const char* name; double want[4]; };
    const Case cases[] = {
        {"MA(3)", {10, 10.5, 11, 12}},                     // a short window at the start
        {"MA(1)", {10, 11, 12, 13}},
        {"EMA(3)", {10, 10.5, 11.25, 12.125}},            // e = (2c + 2e') / 4
        {"MACD(1,3,2)", {0, 1.0 / 3, 5.0 / 18, 19.0 / 108}},  // dif 0, .5, .75, .875; dea 0, 1/3, 11/18, 85/108
        {"CLOSE", {10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = -1;
        ASSERT_TRUE(m->Catalog().FindIndicator(c.name, &id));
        // EXPECT_FLOAT_EQ allows a few units in the last place, because the expected figures are
        // fractions worked out in another way. The test after this one checks exact bits.
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s->GetValue(i, id), (float)c.want[i]) << "bar " << i;
    }
    s->Release();
}

TEST(HostIndicators, FiguresFollowTheContractsStepsToTheBit) {
    // Each row is built so that a different way of calculating lands on another float. Floats near
    // 6.8 million are 0.5 apart, so 6805367.75 lies midway and rounds to 6805368, while anything a
    // shade lower gives 6805367.5. For the volume, 16777217 + 1 = 16777218 fits a float, but
    // 16777217 alone rounds to 16777216, and adding 1 to that as a float changes nothing.
    struct Case { const char* what; std::vector<std::string> rows; int type; const char* name; int bar; float want; };
    const Case cases[] = {
        // A running sum would lose the ones beside 1e16 and answer 0.
        {"MA sums each window afresh", {"20240102,1,1,1,10000000000000000,1,1", "20240103,1,1,1,1,1,1",
                                        "20240104,1,1,1,1,1,1"}, market::kPeriodDay, "MA(2)", 2, 1.0f},
        // (2c + e) / 3 is 6805367.75 exactly, a tie that rounds to even; 2/3 c + 1/3 e lands just below.
        {"EMA in the given form", {"20240102,1,1,1,1123333.75,1,1", "20240103,1,1,1,9646384.75,1,1"},
         market::kPeriodDay, "EMA(2)", 1, (float)6805367.75},
        // 2^24 + 1 and 1 summed in double; summed as floats they would give 2^24.
        {"weekly volume rounded once", {"20240102,1,1,1,1,16777217,1", "20240103,1,1,1,1,1,1"}, market::kPeriodWeek,
         "VOL", 0, 16777218.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\n");
        f.Put("day/SHHQ000001.csv", Bars(kDay, c.rows));
        auto m = Load(f);
        IKlineChain* s = m->Goods()->FindGoods("SHHQ000001")->GetKlineChain(0, -1, c.type, 1);
        ASSERT_NE(s, nullptr);
        int id = -1;
        ASSERT_TRUE(m->Catalog().FindIndicator(c.name, &id));
        // Compared exactly: a tolerance of a few units in the last place would accept the very
        // results the EMA and volume cases are meant to tell apart.
        EXPECT_EQ(s->GetValue(c.bar, id), c.want);
        s->Release();
    }
}

TEST(HostIndicators, CatalogTakesExactTextOnlyAndKeepsIds) {
    Folder f;
    PutSmallMarket(f);
    auto m = Load(f);
    // Takes the catalogue from a market group, while other tests ask the market itself. Either way
    // it is called through IIndicatorCatalog.
    IIndicatorCatalog* cat = static_cast<IMarketGroup*>(Walk(m->Groups()->GetList())[0])->GetIndicatorCatalog();
    // The text must match character for character: an added space, lower case, a zero or absent
    // parameter, the wrong number of parameters and parameters on a plain field are all refused.
    for (const char* bad : {"MA( 5)", "MA(0)", "MA(5,)", "MA()", "ma(5)", "MA", "MACD(12,26)", "CLOSE(1)", "KDJ", "",
                            "MA(5) ", "EMA(1,2)"}) {
        int id = -1;
        EXPECT_FALSE(cat->FindIndicator(bad, &id)) << bad;
        // A refused text must not leave a usable id behind, since a caller that overlooked the
        // result would then read some other figure.
        EXPECT_EQ(id, -1) << bad;
    }
    int open = -1, close = -1, ma = -1, ma2 = -1, ema = -1;
    EXPECT_TRUE(cat->FindIndicator("OPEN", &open));
    EXPECT_TRUE(cat->FindIndicator("CLOSE", &close));
    EXPECT_TRUE(cat->FindIndicator("MA(5)", &ma));
    EXPECT_TRUE(cat->FindIndicator("EMA(5)", &ema));
    EXPECT_TRUE(cat->FindIndicator("MA(5)", &ma2));
    EXPECT_EQ(open, sdk::kValueOpen);
    EXPECT_EQ(close, sdk::kValueClose);
    // Asking again for the same text gives the same id, although EMA(5) was looked up in between.
    // Callers may therefore keep an id and compare ids in place of texts.
    EXPECT_EQ(ma, ma2);
    EXPECT_NE(ma, ema);
}

TEST(HostSeries, FindDateAnswersTheDaysLastIntradayBar) {
    Folder f;
    PutSmallMarket(f);
    f.Put("min1/SHHQ600000.csv", Bars(kMin, {"20240102,093100,1,1,1,1,1,1", "20240102,093200,1,1,1,1,1,1",
                                             "20240102,150000,1,1,1,1,1,1", "20240104,093100,1,1,1,1,1,1",
                                             "20240104,093200,1,1,1,1,1,1"}));
    auto m = Load(f);
    IGoodsInfo* g = m->Goods()->FindGoods("SHHQ600000");
    // Bars 0 to 2 are 2 January and bars 3 and 4 are 4 January. In twos that becomes 09:31-09:32,
    // then 15:00 alone, then the pair of 4 January, so the last bar of 2 January is index 2 in the
    // first series and index 1 in the second.
    IKlineChain* one = g->GetKlineChain(0, -1, market::kPeriodMinute, 1);
    IKlineChain* two = g->GetKlineChain(0, -1, market::kPeriodMinute, 2);
    IKlineChain* day = m->Goods()->FindGoods("SHHQ000001")->GetDayKlineChain(0, -1);
    ASSERT_TRUE(one && two && day);
    // For a day without bars the answer is -1, whether it lies before, between or after the days
    // present; FindDate never falls back to the nearest day.
    struct Case { IKlineChain* s; uint32_t day; int want; };
    const Case cases[] = {
        {one, 20240102, 2}, {one, 20240104, 4}, {one, 20240103, -1}, {one, 20240105, -1}, {one, 20240101, -1},
        {two, 20240102, 1}, {two, 20240104, 2},
        {day, 20240102, 0}, {day, 20240105, 3}, {day, 20240106, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.s->FindDate(c.day), c.want) << c.day;
    EXPECT_EQ(one->GetTime(2), 150000u);
    EXPECT_EQ(two->GetTime(1), 150000u);  // the short group's last bar
    one->Release(), two->Release(), day->Release();
}

TEST(HostSeries, AnswersZeroOutsideTheSeriesAndNullWithoutBars) {
    Folder f;
    PutSmallMarket(f);
    auto m = Load(f);
    IGoodsInfo* g = m->Goods()->FindGoods("SHHQ000001");
    IKlineChain* s = g->GetDayKlineChain(0, -1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetCount(), 4);
    int ma = -1;
    ASSERT_TRUE(m->Catalog().FindIndicator("MA(2)", &ma));
    // Just below the first bar, just past the last and far outside. Zero is the answer for dates,
    // times, plain fields and computed figures alike, so a computed id must check the index as a
    // field does.
    for (int i : {-1, 4, 1000}) {
        EXPECT_EQ(s->GetDate(i), 0u) << i;
        EXPECT_EQ(s->GetTime(i), 0u) << i;
        EXPECT_EQ(s->GetValue(i, sdk::kValueClose), 0.0f) << i;
        EXPECT_EQ(s->GetValue(i, ma), 0.0f) << i;
    }
    EXPECT_EQ(s->GetValue(0, -1), 0.0f);
    EXPECT_EQ(s->GetValue(0, 99999), 0.0f);  // an id never handed out
    s->Release();

    // Both bounds are inclusive: from 20240103 to 20240104 gives two bars.
    IKlineChain* from = g->GetKlineChain(20240103, 20240104, market::kPeriodDay, 1);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->GetCount(), 2);
    EXPECT_EQ(from->GetDate(0), 20240103u);
    from->Release();
    EXPECT_EQ(g->GetKlineChain(0, 20240101, market::kPeriodDay, 1), nullptr);          // nothing up to then
    EXPECT_EQ(g->GetKlineChain(0, -1, market::kPeriodMinute, 1), nullptr);             // no min1 file
    EXPECT_EQ(m->Goods()->FindGoods("SZHQ000001")->GetDayKlineChain(0, -1), nullptr);  // no day file
    EXPECT_EQ(g->GetKlineChain(0, -1, 7, 1), nullptr);                                 // no such period
    std::vector<std::string> lines;
    // The calls that answered null handed out nothing, so there is nothing to release and the
    // report stays clean.
    EXPECT_FALSE(m->LeakReport(lines));
}

// One series or one goods list kept is a leak, whatever else came back: the exit code 3 every run of the
// host is checked by rests on it.
TEST(HostCounters, OneSeriesOrOneListKeptIsALeak) {
    // The counts say how many series and lists are taken and how many go back. In {3, 2, 2, 2}
    // both lists return but one series stays out, and that alone must make the report true; {3, 3,
    // 2, 1} is the same for a list.
    struct Case {
        int series, released, lists, freed;
        bool leak;
    };
    const Case cases[] = {
        {3, 2, 2, 2, true}, {1, 0, 0, 0, true}, {3, 3, 2, 1, true}, {0, 0, 1, 0, true},
        {3, 3, 2, 2, false}, {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.series << " series, " << c.released << " released, " << c.lists
                                          << " lists, " << c.freed << " freed");
        Folder f;
        PutSmallMarket(f);
        auto m = Load(f);
        IGoodsInfo* index = m->Goods()->FindGoods("SHHQ000001");
        IBoard* b = m->Boards()->FindBoard(u8"内地股市\\沪深A股");
        std::vector<IKlineChain*> series;
        std::vector<IGoodsInfo**> lists;
        // The same series is fetched several times. Each fetch counts as one handed out and needs
        // a Release of its own.
        for (int i = 0; i < c.series; ++i) series.push_back(index->GetDayKlineChain(0, -1));
        for (int i = 0; i < c.lists; ++i) {
            IGoodsInfo** list = nullptr;
            ASSERT_EQ(b->GetGoodsList(nullptr, &list), 2);
            lists.push_back(list);
        }
        for (int i = 0; i < c.released; ++i) series[(size_t)i]->Release();
        for (int i = 0; i < c.freed; ++i) b->FreeGoodsList(lists[(size_t)i]);
        std::vector<std::string> lines;
        EXPECT_EQ(m->LeakReport(lines), c.leak);
        // Returns what the case held back, after the report has been checked, so that the market
        // isn't destroyed with series or lists still out.
        for (int i = c.released; i < c.series; ++i) series[(size_t)i]->Release();
        for (int i = c.freed; i < c.lists; ++i) b->FreeGoodsList(lists[(size_t)i]);
    }
}

TEST(HostCounters, ReportSeriesAndListsThatNeverCameBack) {
    Folder f;
    PutSmallMarket(f);
    auto m = Load(f);
    IKlineChain* s = m->Goods()->FindGoods("SHHQ000001")->GetDayKlineChain(0, -1);
    IBoard* b = m->Boards()->FindBoard(u8"内地股市\\沪深A股");
    IGoodsInfo** list = nullptr;
    ASSERT_EQ(b->GetGoodsList(nullptr, &list), 2);
    // Taken before any computed figure is asked for, so the growth after GetValue can be put down
    // to the values of MA(3).
    const uint64_t bytes = m->SeriesBytesOutstanding();
    EXPECT_GT(bytes, 0u);
    int ma = -1;
    m->Catalog().FindIndicator("MA(3)", &ma);
    s->GetValue(0, ma);
    EXPECT_GT(m->SeriesBytesOutstanding(), bytes) << "computed values count too";

    std::vector<std::string> lines;
    EXPECT_TRUE(m->LeakReport(lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "series handed out 1, released 0");
    EXPECT_EQ(lines[1], "goods lists handed out 1, freed 0");

    IGoodsInfo* foreign[1] = {nullptr};
    // An array of the test's own. The host has to look the pointer up among the lists it gave out;
    // freeing it unchecked would hit stack memory, and counting it would hide a real leak.
    b->FreeGoodsList(foreign);  // not ours: ignored, not counted
    b->FreeGoodsList(list);
    b->FreeGoodsList(list);     // twice: ignored
    s->Release();
    // The two lines of the first report are still in there; cleared, indexes 0 and 1 below belong
    // to the second report.
    lines.clear();
    // The lines are written even when nothing leaked; the return value alone says whether
    // something did.
    EXPECT_FALSE(m->LeakReport(lines));
    EXPECT_EQ(lines[0], "series handed out 1, released 1");
    EXPECT_EQ(lines[1], "goods lists handed out 1, freed 1");
    EXPECT_EQ(m->SeriesBytesOutstanding(), 0u);
}

TEST(HostTexts, BoardNameAndPickedNameStayInsideTheirBuffers) {
    // GBK: two bytes per Chinese character; a cut must not split one.
    std::string path;
    // The text is 126 single bytes plus one two-byte character, 128 in all. A 128-byte buffer has
    // room for 127 and the terminator, so a plain cut would keep half the character. The right
    // result is 126 bytes. With 130 bytes the whole text and its terminator fit.
    for (int i = 0; i < 126; ++i) path += "a";
    path += "\xC4\xDA";  // bytes 126-127: a 128-byte buffer holds 127 bytes, so the character goes whole
    char buffer[130];
    // The fill makes a write past the stated size visible: buffer[128] must still be x after a
    // copy limited to 128.
    std::memset(buffer, 'x', sizeof buffer);
    market::CopyHostText(path, buffer, 128);
    EXPECT_EQ(std::strlen(buffer), 126u);
    EXPECT_EQ(buffer[128], 'x') << "not past the buffer";
    market::CopyHostText(path, buffer, 130);
    EXPECT_EQ(std::string(buffer), path);

    Folder f;
    PutSmallMarket(f);
    // 5 + 60 + 5 = 70 characters, longer than a picked name may be.
    std::string longName = "MACD(" + std::string(60, '1') + ",2,3)";
    market::PickerHooks hooks;
    hooks.automated = true;
    hooks.indicators = {longName};
    auto m = Load(f, hooks);
    IMarketGroup* group = static_cast<IMarketGroup*>(Walk(m->Groups()->GetList())[0]);
    // Four bytes more than the 60 the host may write, so name[60] shows whether it kept to its
    // limit: 59 characters and the terminator.
    char name[64];
    std::memset(name, 'x', sizeof name);
    int out = 0;
    // The pick itself succeeds, because an entry was waiting in the queue. It is the shortened
    // text that names no indicator, which the id of -1 tells the caller.
    EXPECT_TRUE(group->SelectIndicator(nullptr, name, &out));
    EXPECT_EQ(std::strlen(name), 59u);
    EXPECT_EQ(name[60], 'x');
    EXPECT_EQ(out, -1) << "a cut name is no indicator";
}

TEST(HostPickers, AnswerFromTheQueuesInOrderThenCancel) {
    Folder f;
    PutSmallMarket(f);
    market::PickerHooks hooks;
    hooks.automated = true;
    // The three answers are a known board, a path that isn't in the market and another known
    // board. An unknown path uses up its place in the queue and answers null, so the third call
    // gets the third entry and the fourth finds the queue empty.
    hooks.boards = {u8"内地股市\\新行业板块指数", u8"没有", u8"内地股市\\沪深A股"};
    hooks.indicators = {"MA(5)"};
    std::vector<std::string> notes;
    // Captures notes by reference, so notes must outlive the market that holds a copy of this
    // hook; it is declared before m for that reason.
    hooks.note = [&](const std::string& t) { notes.push_back(t); };
    // Fails the test if it is called at all. An automated run has nobody to close a dialog, so it
    // has to be answered from the queues even when they are empty.
    hooks.choose = [](HWND, const std::string&, const std::vector<std::string>&) -> int {
        ADD_FAILURE() << "no dialog in an automated run";
        return 0;
    };
    auto m = Load(f, hooks);
    EXPECT_EQ(m->SelectBoard(nullptr), m->Boards()->FindBoard(u8"内地股市\\新行业板块指数"));
    EXPECT_EQ(m->SelectBoard(nullptr), nullptr);
    EXPECT_EQ(notes.size(), 1u) << "an unknown path is reported";
    EXPECT_EQ(m->SelectBoard(nullptr), m->Boards()->FindBoard(u8"内地股市\\沪深A股"));
    EXPECT_EQ(m->SelectBoard(nullptr), nullptr) << "an empty queue is a cancel";

    IMarketGroup* group = static_cast<IMarketGroup*>(Walk(m->Groups()->GetList())[0]);
    char name[60] = {};
    // A start value that is neither a valid id nor the -1 used for not found, so the comparison
    // below shows that the call wrote the id.
    int id = -7;
    EXPECT_TRUE(group->SelectIndicator(nullptr, name, &id));
    EXPECT_STREQ(name, "MA(5)");
    int found = -1;
    m->Catalog().FindIndicator("MA(5)", &found);
    EXPECT_EQ(id, found);
    EXPECT_FALSE(group->SelectIndicator(nullptr, name, &id));
}

TEST(HostPickers, APersonPicksFromTheList) {
    Folder f;
    PutSmallMarket(f);
    // The answers to three dialogs in turn: index 1 picks the second board, -1 stands for Cancel,
    // and 6 picks the seventh indicator offered.
    std::vector<int> answers = {1, -1, 6};
    std::vector<std::vector<std::string>> offered;
    market::PickerHooks hooks;
    // Records what each dialog offered and hands back the next answer. Both vectors are captured
    // by reference and belong to the test, so the calls can be inspected afterwards.
    hooks.choose = [&](HWND, const std::string&, const std::vector<std::string>& items) {
        offered.push_back(items);
        const int k = answers.front();
        answers.erase(answers.begin());
        return k;
    };
    auto m = Load(f, hooks);
    EXPECT_EQ(m->SelectBoard(nullptr), m->Boards()->FindBoard(u8"内地股市\\新行业板块指数"));
    EXPECT_EQ(m->SelectBoard(nullptr), nullptr);  // Cancel
    ASSERT_EQ(offered.size(), 2u);
    // The board without members is offered too; it makes the fourth entry.
    EXPECT_EQ(offered[0].size(), 4u) << "every board, in file order";
    EXPECT_EQ(offered[0][0], u8"内地股市\\沪深A股");

    IMarketGroup* group = static_cast<IMarketGroup*>(Walk(m->Groups()->GetList())[0]);
    char name[60] = {};
    int id = -1;
    EXPECT_TRUE(group->SelectIndicator(nullptr, name, &id));
    // The third dialog is the indicator one, so offered[2] is its list and the name copied out
    // must be the text of the chosen line.
    EXPECT_EQ(name, offered[2][6]);
    EXPECT_GE(id, 0);
}

TEST(HostObjects, PeriodsAndListsAnswerAsTheDialogReadsThem) {
    Folder f;
    PutSmallMarket(f);
    auto m = Load(f);
    IMarketGroup* group = static_cast<IMarketGroup*>(Walk(m->Groups()->GetList())[1]);
    // An unknown kind and id give null, and the caller has to check before it casts the result to
    // a directory.
    EXPECT_EQ(group->GetDirectory(1, 2), nullptr);
    auto* dir = static_cast<IPeriodDirectory*>(group->GetDirectory(sdk::kDirPeriodsKind, sdk::kDirPeriodsId));
    ASSERT_NE(dir, nullptr);
    // The five minute periods share type 1 and differ in the parameter, the number of minutes.
    // Day, week and month have types of their own and parameter 1.
    struct Want { const char* name; int type; unsigned flags; int parameter; };
    const Want want[] = {
        {u8"1分钟", 1, 0x10, 1}, {u8"5分钟", 1, 0x10, 5}, {u8"15分钟", 1, 0x10, 15}, {u8"30分钟", 1, 0x10, 30},
        {u8"60分钟", 1, 0x10, 60}, {u8"日线", 0, 0, 1}, {u8"周线", 2, 0, 1}, {u8"月线", 3, 0, 1},
    };
    std::vector<void*> items = Walk(dir->GetList());
    ASSERT_EQ(items.size(), 8u);
    for (size_t k = 0; k < items.size(); ++k) {
        const KlinePeriodItem* item = static_cast<const KlinePeriodItem*>(items[k]);
        EXPECT_EQ(item->bFlags & 1, 1);
        EXPECT_STREQ(item->szName, want[k].name);
        EXPECT_EQ(item->pPeriod->GetPeriodType(), want[k].type);
        EXPECT_EQ(item->pPeriod->GetPeriodFlags(0), want[k].flags);
        EXPECT_EQ(item->nParameter, want[k].parameter);
    }
    // Positions: null after the last; a foreign position gives nothing.
    IHostList* list = m->Groups()->GetList();
    // The small market has two groups, so the first GetNext leaves a position and the second
    // leaves null. Asking again with a null position returns null and stays put.
    void* pos = list->GetHeadPosition();
    list->GetNext(&pos);
    ASSERT_NE(pos, nullptr);
    list->GetNext(&pos);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(list->GetNext(&pos), nullptr);
    int other = 0;
    // The address of a local variable is a position the list never gave out. GetNext must return
    // null and also clear pos, so that a loop running on it ends.
    pos = &other;
    EXPECT_EQ(list->GetNext(&pos), nullptr);
    EXPECT_EQ(pos, nullptr);
}

TEST(HostSeries, IndicatorValuesBuiltOnceUnderConcurrentReaders) {
    Folder f;
    f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\n");
    std::vector<std::string> rows;
    // Builds the 28 days of February 2024 with closes of 10 + d % 7. They rise and fall, so a
    // figure taken from the wrong bar would usually show.
    for (int d = 1; d <= 28; ++d) rows.push_back("202402" + std::string(d < 10 ? "0" : "") + std::to_string(d) +
                                                 ",1,1,1," + std::to_string(10 + d % 7) + ",1,1");
    f.Put("day/SHHQ000001.csv", Bars(kDay, rows));
    auto m = Load(f);
    IKlineChain* s = m->Goods()->FindGoods("SHHQ000001")->GetDayKlineChain(0, -1);
    int id = -1;
    m->Catalog().FindIndicator("MACD(3,7,2)", &id);
    // One result vector per thread, so the readers share nothing but the series. All four ask for
    // an id that hasn't been computed yet, which makes them compete to build it.
    std::vector<float> seen[4];
    std::vector<std::thread> threads;
    for (auto& out : seen)
        threads.emplace_back([&, s, id] {
            for (int i = 0; i < s->GetCount(); ++i) out.push_back(s->GetValue(i, id));
        });
    // The threads must be joined before the results are compared and before Release, since they
    // still read from s until then.
    for (auto& t : threads) t.join();
    for (auto& out : seen) EXPECT_EQ(out, seen[0]);
    s->Release();
}

TEST(HostGeneratedMarket, MadeUpFromTheSeedTheSameEveryTime) {
    Folder f;
    f.Put("generate.txt", "7,5,30,2,240\n");
    MarketData a, b;
    std::string error;
    // Loads the same folder twice into separate data, so equal answers below come from the
    // generation itself and not from one shared copy.
    ASSERT_TRUE(market::LoadMarketFolder(f.Path(), a, error)) << error;
    ASSERT_TRUE(market::LoadMarketFolder(f.Path(), b, error)) << error;
    ASSERT_EQ(a.goods.size(), 5u);
    EXPECT_EQ(a.goods[0].fullCode, "SHHQ000001");
    Market ma(std::move(a), nullptr, {}), mb(std::move(b), nullptr, {});
    IGoodsInfo* g = ma.Goods()->FindGoods("SZHQ000001");
    ASSERT_NE(g, nullptr);
    IKlineChain* day = g->GetDayKlineChain(0, -1);
    IKlineChain* min = g->GetKlineChain(0, -1, market::kPeriodMinute, 1);
    IKlineChain* again = mb.Goods()->FindGoods("SZHQ000001")->GetKlineChain(0, -1, market::kPeriodMinute, 1);
    ASSERT_TRUE(day && min && again);
    EXPECT_EQ(day->GetCount(), 30);
    EXPECT_EQ(day->GetDate(29), 20240919u);
    // Two days of 240 minute bars. They are the last two of the 30 daily bars, so the first minute
    // bar falls on day index 28 and that day's last one is index 239.
    ASSERT_EQ(min->GetCount(), 480);
    EXPECT_EQ(min->GetDate(0), day->GetDate(28));
    EXPECT_EQ(min->FindDate(day->GetDate(28)), 239);
    EXPECT_EQ(min->GetTime(239), 150000u);
    // Steps of 37 sample the series through both days; the loop after it checks each neighbouring
    // pair for strictly rising date and time.
    for (int i = 0; i < min->GetCount(); i += 37) EXPECT_EQ(min->GetValue(i, 3), again->GetValue(i, 3));
    for (int i = 1; i < min->GetCount(); ++i)
        ASSERT_TRUE(min->GetDate(i) > min->GetDate(i - 1) ||
                    (min->GetDate(i) == min->GetDate(i - 1) && min->GetTime(i) > min->GetTime(i - 1)));
    day->Release(), min->Release(), again->Release();

    // Too few numbers, zero securities, a letter for a number, and 31 days of minute bars where
    // there are only 30 days. Each must be refused with the file and line, as for the csv files.
    for (const char* bad : {"7,5,30", "7,0,30,0,0", "x,1,1,0,0", "7,5,30,31,240"}) {
        Folder g2;
        g2.Put("generate.txt", bad);
        MarketData out;
        EXPECT_FALSE(market::LoadMarketFolder(g2.Path(), out, error)) << bad;
        EXPECT_EQ(error.rfind("generate.txt:1: ", 0), 0u) << error;
    }
}

TEST(HostSeries, FindDateAnswersLikeASearchOverEveryDayAndNonDay) {
    // Month and year ends, gaps, and a series long enough that no day table is kept (the search answers).
    Folder f;
    // SHHQ600000 gets three bars spread over three centuries, so its answers come from the search,
    // while SHHQ000001 covers a few months.
    f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\nSHHQ600000,b,0\n");
    f.Put("day/SHHQ000001.csv", Bars(kDay, {"20231229,1,1,1,1,1,1", "20231231,1,1,1,1,1,1", "20240101,1,1,1,1,1,1",
                                            "20240131,1,1,1,1,1,1", "20240229,1,1,1,1,1,1", "20240301,1,1,1,1,1,1"}));
    f.Put("day/SHHQ600000.csv", Bars(kDay, {"19000101,1,1,1,1,1,1", "20240105,1,1,1,1,1,1", "22000301,1,1,1,1,1,1"}));
    auto m = Load(f);
    for (const char* code : {"SHHQ000001", "SHHQ600000"}) {
        IKlineChain* s = m->Goods()->FindGoods(code)->GetDayKlineChain(0, -1);
        ASSERT_NE(s, nullptr);
        // Numbers that are no dates at all, such as 0, 19000132 and the largest 32-bit value. They
        // have to answer -1 like a day without a bar, and must not index past a table.
        std::vector<uint32_t> asked = {0, 1, 19000100, 19000132, 22000301, 22000302, 99991231, 4294967295u};
        for (uint32_t y : {2023u, 2024u})
            for (uint32_t md = 0; md <= 1399; ++md) asked.push_back(y * 10000 + md);  // months 0..13, days 0..99
        for (uint32_t day : asked) {
            // The reference is a plain scan over the dates that keeps the last match, with -1 when
            // nothing matches.
            int want = -1;
            for (int i = 0; i < s->GetCount(); ++i)
                if (s->GetDate(i) == day) want = i;
            // ASSERT and not EXPECT: each series is asked about 2,800 numbers, and one broken rule
            // would otherwise print a failure for many of them.
            ASSERT_EQ(s->FindDate(day), want) << code << " " << day;
        }
        s->Release();
    }
}

TEST(HostSeries, ComputedIdsPastTheLockFreeSlotsAnswerTheSameFigures) {
    Folder f;
    f.Put("goods.csv", std::string(kGoods) + "SHHQ000001,a,1\n");
    std::vector<std::string> rows;
    for (int d = 1; d <= 28; ++d)
        rows.push_back("202402" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",1,1,1," +
                       std::to_string(10 + d % 5) + ".25,1,1");
    f.Put("day/SHHQ000001.csv", Bars(kDay, rows));
    auto m = Load(f);
    IKlineChain* s = m->Goods()->FindGoods("SHHQ000001")->GetDayKlineChain(0, -1);
    ASSERT_NE(s, nullptr);
    std::vector<double> closes;
    // Closes such as 11.25 are exact in a float, so the values read back equal the source's
    // doubles and can serve as input for the expected figures.
    for (int i = 0; i < s->GetCount(); ++i) closes.push_back(s->GetValue(i, sdk::kValueClose));
    for (int n = 1; n <= 50; ++n) {  // more ids than the series has slots
        int id = -1;
        ASSERT_TRUE(m->Catalog().FindIndicator(("MA(" + std::to_string(n) + ")").c_str(), &id));
        // The expected values come from calling the parser and the calculation directly, past the
        // series and its storage. From MA(29) on the window is longer than the 28 bars and holds
        // all bars so far.
        market::Indicator ind;
        ASSERT_TRUE(market::ParseIndicator("MA(" + std::to_string(n) + ")", ind));
        const std::vector<float> want = market::ComputeIndicator(closes, ind);
        for (int round = 0; round < 2; ++round)  // built, then read back
            for (int i = 0; i < s->GetCount(); ++i) ASSERT_EQ(s->GetValue(i, id), want[(size_t)i]) << n << " " << i;
    }
    s->Release();
}


namespace {
// A value's bits, so two answers compare bit for bit, NaN included.
uint32_t ValueBits(IKlineChain* s, int i, int id) {
    const float x = s->GetValue(i, id);
    uint32_t bits;
    // Copies the bytes in place of comparing floats: NaN is unequal to itself and -0.0 equals 0.0,
    // so a float comparison would report false differences and miss real ones.
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
}  // namespace

TEST(HostGeneratedMarket, ASeriesFetchedAgainIsReadBackBitForBitFiguresToo) {
    Folder f;
    f.Put("generate.txt", "11,4,40,3,60\n");
    // Makes a new Market from the same folder on each call, so what one market has kept from
    // earlier fetches can't help the other.
    auto load = [&] {
        MarketData data;
        std::string error;
        EXPECT_TRUE(market::LoadMarketFolder(f.Path(), data, error)) << error;
        return std::make_unique<Market>(std::move(data), nullptr, market::PickerHooks());
    };
    struct Fetch { const char* code; int type, parameter; };
    const std::vector<Fetch> fetches = {{"SHHQ000001", market::kPeriodDay, 1}, {"SZHQ000001", market::kPeriodMinute, 1},
                                        {"SHHQ600000", market::kPeriodMinute, 5}, {"SHHQ600001", market::kPeriodWeek, 1},
                                        {"SHHQ600000", market::kPeriodMinute, 1}};
    // Fetches one series, flattens all its answers into a vector and releases it, so that the next
    // fetch of the same series starts after this one went back. A null series gives an empty
    // vector, which the check on first catches.
    auto take = [&](Market& m, const Fetch& x) {
        std::vector<int> ids = {0, 1, 2, 3, 4, 5};
        for (const char* name : {"MA(5)", "MACD(12,26,9)"}) {  // computed once, read back after that
            ids.push_back(-1);
            EXPECT_TRUE(m.Catalog().FindIndicator(name, &ids.back()));
        }
        IKlineChain* s = m.Goods()->FindGoods(x.code)->GetKlineChain(0, -1, x.type, x.parameter);
        std::vector<uint32_t> v;  // dates, times and the values' bits
        for (int i = 0; s && i < s->GetCount(); ++i) {
            v.push_back(s->GetDate(i)), v.push_back(s->GetTime(i));
            for (int id : ids) v.push_back(ValueBits(s, i, id));
        }
        if (s) s->Release();
        return v;
    };
    auto m = load();
    std::vector<std::vector<uint32_t>> first;
    for (const Fetch& x : fetches) first.push_back(take(*m, x));
    for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_FALSE(first[k].empty()) << fetches[k].code;
        // The second fetch of each series must repeat the first, computed figures included.
        EXPECT_EQ(take(*m, fetches[k]), first[k]) << fetches[k].code;
    }
    // Entries 1 and 4 are both one-minute series, of SZHQ000001 and SHHQ600000. Equal answers
    // would mean that one security was served the other's bars.
    EXPECT_NE(first[1], first[4]);  // each security keeps its own bars
    auto other = load();            // made in the other order: nothing is read back under another's name
    // Counts down safely with an unsigned index: the test compares before it decrements, so with
    // five fetches the body sees 4 down to 0 and the loop stops before using a wrapped value.
    for (size_t k = fetches.size(); k-- > 0;) EXPECT_EQ(take(*other, fetches[k]), first[k]) << fetches[k].code;
    m->Preload();  // its series held now: the same answers again
    for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(take(*m, fetches[k]), first[k]) << fetches[k].code;
}

namespace {
// Every answer of a series, the values as bits: dates, times, the fields, computed ids, FindDate of
// every day from a week before its first bar to a week after its last.
std::vector<uint32_t> Answers(Market& m, IKlineChain* s) {
    // Includes -1, an id no series knows, so the answer to an invalid id is compared as well.
    std::vector<int> ids = {-1, 0, 1, 2, 3, 4, 5};
    // The ids are looked up in the market that made the series, since two markets may number the
    // same indicator differently. The order of the names is fixed, so equal positions in two
    // vectors still mean the same figure.
    for (const char* name : {"MA(5)", "EMA(3)", "MACD(12,26,9)"}) {
        ids.push_back(-1);
        EXPECT_TRUE(m.Catalog().FindIndicator(name, &ids.back()));
    }
    std::vector<uint32_t> v;
    // Null becomes an empty vector. A series without bars would still push its count, so the two
    // can be told apart.
    if (!s) return v;
    const int n = s->GetCount();
    v.push_back((uint32_t)n);
    // Goes one step beyond both ends, from -1 to n, so the answers outside the series are compared
    // too.
    for (int i = -1; i <= n; ++i) {
        v.push_back(s->GetDate(i)), v.push_back(s->GetTime(i));
        for (int id : ids) v.push_back(ValueBits(s, i, id));
    }
    if (n > 0) {
        // Counts in day numbers, not in yyyymmdd, so that adding 1 crosses month and year ends
        // properly. A FindDate of -1 is stored as its unsigned value, which is enough for
        // comparing.
        const int64_t from = market::DaysFromDate(s->GetDate(0)) - 7, to = market::DaysFromDate(s->GetDate(n - 1)) + 7;
        for (int64_t d = from; d <= to; ++d) v.push_back((uint32_t)s->FindDate(market::DateFromDays(d)));
    }
    return v;
}

// With preload set, Preload runs before any series is fetched, and figures names the indicators to
// make ready at that point. Without it the series are made as they are asked for.
std::unique_ptr<Market> LoadGenerated(const Folder& f, bool preload, const std::vector<std::string>& figures = {}) {
    MarketData data;
    std::string error;
    EXPECT_TRUE(market::LoadMarketFolder(f.Path(), data, error)) << error;
    auto m = std::make_unique<Market>(std::move(data), nullptr, market::PickerHooks());
    if (preload) m->Preload(figures);
    return m;
}

struct Cut { int lower, upper; };
}  // namespace

TEST(HostHeldSeries, ViewsAnswerBitForBitAsLazySeriesForEveryPeriodAndCutFetchAfterFetch) {
    Folder f;
    f.Put("generate.txt", "5,3,400,4,90\n");
    // The lazy market is the reference and the other two must match it. They differ in when the
    // series are made and in the ids their indicators get.
    auto lazy = LoadGenerated(f, false), held = LoadGenerated(f, true);
    // Figures made at preload, in an order of their own (other ids), a field and a text no catalogue knows.
    auto prepared = LoadGenerated(f, true, market::EntryTexts("MACD(12,26,9),CLOSE,MA(5),EMA(3"));
    // Whole, cut at the end (weeks and months whole), cut at the front (figures of their own), both,
    // and nothing.
    const Cut cuts[] = {{0, -1}, {0, 20240301}, {20230615, 0}, {20240105, 20240916}, {20240917, 20240918},
                        {0, 19990101}, {20250101, -1}};
    const int periods[][2] = {{market::kPeriodMinute, 1}, {market::kPeriodMinute, 5}, {market::kPeriodMinute, 60},
                              {market::kPeriodDay, 1}, {market::kPeriodWeek, 1}, {market::kPeriodMonth, 1},
                              {market::kPeriodMinute, 7}};  // an odd one the host does not hold
    for (const char* code : {"SHHQ000001", "SHHQ600000", "SZHQ000001"})
        for (const auto& p : periods)
            for (const Cut& c : cuts) {
                // Walks through 3 securities, 7 periods and 7 cuts. The reference series is read
                // completely and released before the held markets are asked.
                IKlineChain* want = lazy->Goods()->FindGoods(code)->GetKlineChain(c.lower, c.upper, p[0], p[1]);
                const std::vector<uint32_t> expected = Answers(*lazy, want);
                if (want) want->Release();
                for (Market* m : {held.get(), prepared.get()})
                    for (int round = 0; round < 2; ++round) {  // the second after the first went back
                        IKlineChain* got = m->Goods()->FindGoods(code)->GetKlineChain(c.lower, c.upper, p[0], p[1]);
                        // Null is expected exactly where the reference had no bars, as for an
                        // upper bound before the first day. Being an ASSERT, it stops before
                        // Answers and the later checks go on with a mismatched pointer.
                        ASSERT_EQ(got == nullptr, expected.empty()) << code << " " << p[0] << "/" << p[1] << " " << c.lower;
                        EXPECT_EQ(Answers(*m, got), expected) << code << " " << p[0] << "/" << p[1] << " " << c.lower
                                                              << "-" << c.upper << " round " << round
                                                              << (m == prepared.get() ? " prepared" : "");
                        if (got) got->Release();
                    }
            }
    for (Market* m : {held.get(), prepared.get()}) {
        std::vector<std::string> lines;
        EXPECT_FALSE(m->LeakReport(lines));
        // Views that went back must leave no bytes counted, even though these markets go on
        // holding the series behind them.
        EXPECT_EQ(m->SeriesBytesOutstanding(), 0u);
    }
}

TEST(HostSeries, FiguresComeFromTheSourcesClosesInDoubleHoweverTheSeriesIsMade) {
    // Closes no float holds: figures made from the floats a series answers differ in their last bits.
    Folder file, generated;
    file.Put("goods.csv", std::string(kGoods) + "SHHQ600000,a,0\n");
    std::vector<std::string> rows;
    // Makes closes such as 10.01 and 11.02, which neither a float nor a double holds exactly, but
    // which round differently in each. The 29 days are all of February 2024, weekends included.
    for (int d = 1; d <= 29; ++d) {
        const std::string two = (d < 10 ? "0" : "") + std::to_string(d);
        rows.push_back("202402" + two + ",1,1,1," + std::to_string(9 + d % 4) + "." + two + ",1,1");
    }
    file.Put("day/SHHQ600000.csv", Bars(kDay, rows));
    generated.Put("generate.txt", "7,2,300,0,0\n");
    struct Source { const char* what; const Folder& folder; bool preload; };
    const Source sources[] = {{"file", file, false}, {"file, preloaded", file, true},
                              {"generated, kept in the store", generated, false},
                              {"generated, preloaded", generated, true}};
    const Cut cuts[] = {{0, -1}, {20240210, 0}, {0, 20240220}, {20240105, 20240915}};
    for (const Source& src : sources) {
        // A second load, apart from the market under test, so the expected closes are the reader's
        // doubles and have not passed through a series.
        MarketData data;  // the source's own bars, read apart
        std::string error;
        ASSERT_TRUE(market::LoadMarketFolder(src.folder.Path(), data, error)) << error;
        std::vector<market::Bar> scratch;
        // Copies the bars out of what Daily points to, so days stays valid by itself whatever
        // happens to scratch.
        const std::vector<market::Bar> days = *data.bars->Daily(data.goods.size() - 1, scratch);
        const std::string code = data.goods.back().fullCode;
        auto m = Load(src.folder);
        if (src.preload) m->Preload();
        for (int type : {market::kPeriodDay, market::kPeriodWeek})
            for (const Cut& c : cuts)
                for (const char* text : {"MA(5)", "EMA(3)", "MACD(12,26,9)"}) {
                    // The expected input: whole weeks are formed from all days first and then kept
                    // or dropped by their last date. With the file's bars and a lower bound of
                    // 20240210, the week of 5 to 11 February is dated 20240211 and stays whole. An
                    // upper bound of 0 or less means no upper bound.
                    std::vector<double> closes;
                    for (const market::Bar& b : type == market::kPeriodWeek ? market::GroupWeeks(days) : days)
                        if (b.date >= (uint32_t)c.lower && (c.upper <= 0 || b.date <= (uint32_t)c.upper))
                            closes.push_back(b.close);
                    int id = -1;
                    market::Indicator ind;
                    ASSERT_TRUE(m->Catalog().FindIndicator(text, &id) && market::ParseIndicator(text, ind));
                    // Calculated from the kept closes alone, so the figures of a series cut at the
                    // front start afresh at its first bar and don't look back past the cut.
                    const std::vector<float> want = market::ComputeIndicator(closes, ind);
                    IKlineChain* s = m->Goods()->FindGoods(code.c_str())->GetKlineChain(c.lower, c.upper, type, 1);
                    ASSERT_NE(s, nullptr) << src.what;
                    ASSERT_EQ((size_t)s->GetCount(), closes.size()) << src.what;
                    for (int i = 0; i < s->GetCount(); ++i) {
                        ASSERT_EQ(s->GetValue(i, sdk::kValueClose), (float)closes[(size_t)i]) << src.what;
                        // Exact equality, because the point is the last bit: figures made from
                        // closes already rounded to float would be close enough for a tolerant
                        // check.
                        ASSERT_EQ(s->GetValue(i, id), want[(size_t)i])
                            << src.what << ", " << text << ", type " << type << ", cut " << c.lower << "-" << c.upper
                            << ", bar " << i;
                    }
                    s->Release();
                }
    }
}

TEST(HostHeldSeries, ViewsCountWhatTheyHoldForTheCallerSoKeptViewsPileUp) {
    Folder f;
    f.Put("generate.txt", "5,2,300,0,0\n");
    auto m = LoadGenerated(f, true);
    IGoodsInfo* g = m->Goods()->FindGoods("SHHQ600000");
    IKlineChain* a = g->GetDayKlineChain(0, -1);
    ASSERT_NE(a, nullptr);
    const uint64_t one = m->SeriesBytesOutstanding();
    EXPECT_GE(one, 300 * sizeof(market::SeriesBar));
    IKlineChain* b = g->GetDayKlineChain(0, -1);
    // Both views show the same held series, yet each counts in full. A caller that never releases
    // therefore sees the number grow with each fetch.
    EXPECT_EQ(m->SeriesBytesOutstanding(), 2 * one);
    int ma = -1;
    ASSERT_TRUE(m->Catalog().FindIndicator("MA(5)", &ma));
    a->GetValue(0, ma);
    // A second read of the same id must add nothing. The first read counted the values of all 300
    // bars, not of the one bar asked for.
    a->GetValue(1, ma);
    EXPECT_EQ(m->SeriesBytesOutstanding(), 2 * one + 300 * sizeof(float)) << "once per id, for the view that asked";
    // Cut at the date of bar 99, which is included, so the view has 100 bars.
    IKlineChain* front = g->GetDayKlineChain(0, (int)a->GetDate(99));
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->GetCount(), 100);
    // Takes off the two full views and the MA values, which leaves what the shorter view added.
    EXPECT_LT(m->SeriesBytesOutstanding() - 2 * one - 300 * sizeof(float), one) << "a shorter view counts less";
    a->Release(), b->Release(), front->Release();
    EXPECT_EQ(m->SeriesBytesOutstanding(), 0u);
    std::vector<std::string> lines;
    EXPECT_FALSE(m->LeakReport(lines));
    EXPECT_EQ(lines[0], "series handed out 3, released 3");
}

TEST(HostHeldSeries, OutOfMemoryTheHostThrowsNeverAnswersNullOrZeroAndReleaseAllocatesNothing) {
    Folder f;
    f.Put("generate.txt", "5,2,300,2,60\n");
    auto m = LoadGenerated(f, true);
    IGoodsInfo* g = m->Goods()->FindGoods("SHHQ600000");
    int ma = -1;
    ASSERT_TRUE(m->Catalog().FindIndicator("MA(5)", &ma));
    struct Case { const char* what; std::function<void()> call; };
    // Fetched while memory is still there, so the third case tests the figures alone and the later
    // Release has something to give back.
    IKlineChain* kept = g->GetDayKlineChain(0, -1);
    ASSERT_NE(kept, nullptr);
    // The std::function objects are built here, before any failure is armed, so what fails later
    // is an allocation of the host's call and not one of the test's own.
    const Case cases[] = {
        {"a view of a held series", [&] { g->GetDayKlineChain(0, -1); }},
        {"a period made at its first fetch", [&] { g->GetKlineChain(0, -1, market::kPeriodWeek, 1); }},
        {"figures of the held series", [&] { kept->GetValue(5, ma); }},
    };
    for (const Case& c : cases) {
        // With 1 the very first allocation of the call fails, and so does each one after it. A
        // handler in the host that tried to allocate again would fail as well.
        g_failFrom = 1;
        bool threw = false;
        try {
            c.call();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Lifted before the check, because the test framework allocates when it builds a message.
        g_failFrom = 0;
        EXPECT_TRUE(threw) << c.what;
    }
    g_failFrom = 1;
    // With allocation still failing, a Release that needed memory would throw here and end the
    // test.
    kept->Release();  // nothing to allocate: it goes back even now
    g_failFrom = 0;
    std::vector<std::string> lines;
    // Also shows that the failed fetches were not counted as handed out: kept is the one series
    // given, and it is back.
    EXPECT_FALSE(m->LeakReport(lines)) << lines[0];
    EXPECT_EQ(m->SeriesBytesOutstanding(), 0u);
    // The first weekly fetch failed halfway. Asking again must build the period properly, so the
    // failure may not have been stored as an empty result.
    IKlineChain* again = g->GetKlineChain(0, -1, market::kPeriodWeek, 1);  // memory back: made now
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetValue(again->GetCount() - 1, ma), 0.0f);
    again->Release();
}

namespace {
// The objects a fault's call goes to, found before the fault is planned (the lookups may be its target).
struct FaultTargets {
    // SHHQ000001, the security with daily bars; the calling test gives it minute bars too, so a
    // null or empty answer can't come from a lack of data.
    IGoodsInfo* index;
    IBoard* board;
    IMarketGroup* group;
    IKlinePeriod* period;
};

FaultTargets FindFaultTargets(Market& m) {
    return {m.Goods()->FindGoods("SHHQ000001"), m.Boards()->FindBoard(u8"内地股市\\沪深A股"),
            static_cast<IMarketGroup*>(Walk(m.Groups()->GetList())[0]),
            static_cast<KlinePeriodItem*>(Walk(m.Periods().GetList())[0])->pPeriod};
}

// Calls what the fault `row` plans to misbehave, through the market's objects, and checks the wrong
// answer it names; false when its operation is not one of the portable objects' (the memory figure).
bool CallWhereTheFaultIs(Market& m, const FaultTargets& t, const market::FaultName& row) {
    using market::FaultKind;
    using market::HostOp;
    IGoodsInfo* index = t.index;
    IBoard* board = t.board;
    // Runs a call and tells whether it threw bad_alloc. Another kind of exception is not caught
    // and fails the test.
    auto throws = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::bad_alloc&) {  // a plan without raise throws this
            return true;
        }
        return false;
    };
    IGoodsInfo** list = nullptr;
    char name[256];
    int id = 0;
    // The first switch deals with faults that give a wrong answer, each checked against what the
    // small market would have said. For kThrows the kind doesn't tell which call to make, so it
    // goes on to the second switch, which chooses by operation.
    switch (row.kind) {
    case FaultKind::kSeriesNull:
        EXPECT_EQ(index->GetKlineChain(0, -1, market::kPeriodDay, 1), nullptr);
        return true;
    case FaultKind::kGoodsListNegative:
        // The board has two members and the count comes back as -2. The list is still returned to
        // the host, so that the caller's leak check holds.
        EXPECT_EQ(board->GetGoodsList(nullptr, &list), -2);
        board->FreeGoodsList(list);
        return true;
    case FaultKind::kGoodsListMissing:
        // The count says two but no array came with it, so there is nothing to free.
        EXPECT_EQ(board->GetGoodsList(nullptr, &list), 2);
        EXPECT_EQ(list, nullptr);
        return true;
    case FaultKind::kGoodsListNullEntries:
        EXPECT_EQ(board->GetGoodsList(nullptr, &list), 2);
        // Only the second entry is null: code that checks the first and trusts the rest would run
        // into it.
        EXPECT_NE(list[0], nullptr);
        EXPECT_EQ(list[1], nullptr);
        board->FreeGoodsList(list);
        return true;
    case FaultKind::kFindBoardFails:
        EXPECT_EQ(m.Boards()->FindBoard(u8"内地股市\\新行业板块指数"), nullptr);
        return true;
    case FaultKind::kFindGoodsFails:
        EXPECT_EQ(m.Goods()->FindGoods("SHHQ600000"), nullptr);
        return true;
    case FaultKind::kFindIndicatorFails:
        EXPECT_EQ(m.Catalog().FindIndicator("MA(3)", &id), 0);
        return true;
    case FaultKind::kDatesOutOfOrder:
    case FaultKind::kValuesNonFinite: {
        IKlineChain* s = index->GetDayKlineChain(0, -1);
        // The file's first day is 20240102, so finding 20240105, its last day, at index 0 shows
        // that the order is broken.
        if (row.kind == FaultKind::kDatesOutOfOrder) EXPECT_EQ(s->GetDate(0), 20240105u);
        else EXPECT_FALSE(std::isfinite(s->GetValue(0, sdk::kValueClose)));
        s->Release();
        return true;
    }
    case FaultKind::kBoardNameUnterminated:
        m.Boards()->GetBoardName(board, name);
        // No zero byte within the first 255, so a string function would run on past the end of the
        // name.
        EXPECT_EQ(std::memchr(name, 0, 255), nullptr);
        return true;
    case FaultKind::kThrows:
        break;
    default:
        return false;
    }
    IKlineChain* s = nullptr;  // a series of the plan: its calls may throw
    // Fetches the minute series at the first use and keeps it in s. The planned fault sits on
    // another operation in the cases that use it, so the fetch succeeds and the throw comes from
    // the call under test.
    auto series = [&] { return s ? s : (s = index->GetKlineChain(0, -1, market::kPeriodMinute, 1)); };
    bool threw = false;
    switch (row.op) {
    case HostOp::kGetKlineChain: threw = throws([&] { index->GetKlineChain(0, -1, market::kPeriodDay, 1); }); break;
    case HostOp::kGetDayKlineChain: threw = throws([&] { index->GetDayKlineChain(0, -1); }); break;
    case HostOp::kGetCount: threw = throws([&] { series()->GetCount(); }); break;
    case HostOp::kGetDate: threw = throws([&] { series()->GetDate(0); }); break;
    case HostOp::kGetTime: threw = throws([&] { series()->GetTime(0); }); break;
    case HostOp::kGetValue: threw = throws([&] { series()->GetValue(0, sdk::kValueClose); }); break;
    case HostOp::kFindDate: threw = throws([&] { series()->FindDate(20240102); }); break;
    case HostOp::kRelease:
        // Fetched outside the checked call, so a throw can come only from Release.
        series();
        threw = throws([&] { s->Release(); });
        // Cleared so that the common Release at the end doesn't give the same series back a second
        // time.
        s = nullptr;  // taken back before the throw
        break;
    case HostOp::kGetGoodsList: threw = throws([&] { board->GetGoodsList(nullptr, &list); }); break;
    case HostOp::kFreeGoodsList:
        // The list has to be obtained first, as the fault is on giving it back. The caller's leak
        // report then shows that the list counted as freed in spite of the throw.
        board->GetGoodsList(nullptr, &list);
        threw = throws([&] { board->FreeGoodsList(list); });
        break;
    case HostOp::kFindBoard: threw = throws([&] { m.Boards()->FindBoard("Index\\All"); }); break;
    case HostOp::kFindGoods: threw = throws([&] { m.Goods()->FindGoods("SHHQ600000"); }); break;
    case HostOp::kFindIndicator: threw = throws([&] { m.Catalog().FindIndicator("MA(3)", &id); }); break;
    case HostOp::kGetIndicatorCatalog: threw = throws([&] { t.group->GetIndicatorCatalog(); }); break;
    case HostOp::kGetName: threw = throws([&] { index->GetName(); }); break;
    case HostOp::kGetFullCode: threw = throws([&] { index->GetFullCode(); }); break;
    case HostOp::kGetCode: threw = throws([&] { index->GetCode(); }); break;
    case HostOp::kIsIndex: threw = throws([&] { index->IsIndex(); }); break;
    case HostOp::kGetMarketTag: threw = throws([&] { index->GetMarketTag(); }); break;
    case HostOp::kGetPeriodType: threw = throws([&] { t.period->GetPeriodType(); }); break;
    case HostOp::kGetPeriodFlags: threw = throws([&] { t.period->GetPeriodFlags(0); }); break;
    default: return false;
    }
    // The series itself goes back in the cases that only read from it; Release isn't the faulty
    // operation there.
    if (s) s->Release();
    EXPECT_TRUE(threw);
    return true;
}
}  // namespace

// Every fault of the host's table, planned for every call, fires at one call of its operation: counted
// as called and as raised, with the wrong answer it names. A fault that silently stops firing would let
// every test built on it pass.
TEST(HostFaults, EveryFaultOfTheTableFiresAtItsOperationAndAnswersAsItSays) {
    Folder f;
    PutSmallMarket(f);
    // The small market has no minute bars, and the throwing cases read from a minute series of
    // this index.
    f.Put("min1/SHHQ000001.csv", Bars(kMin, {"20240102,093100,10,11,9,10,1,1", "20240102,093200,10,11,9,11,1,1"}));
    for (size_t k = 0; k < market::kFaultNameCount; ++k) {
        const market::FaultName& row = market::kFaultNames[k];
        SCOPED_TRACE(row.name);
        // A new market for each fault, so the call and raise counters start from zero and no
        // earlier plan is left over.
        auto m = Load(f);
        const FaultTargets targets = FindFaultTargets(*m);
        ASSERT_NE(targets.index, nullptr);
        ASSERT_NE(targets.board, nullptr);
        // An nth of 0 plans the fault for each call of its operation, which is why raised must
        // equal called below. The targets were found before this line, while the lookups still
        // worked.
        m->Faults().Set(row.kind, row.op, 0);
        if (!CallWhereTheFaultIs(*m, targets, row)) {
            // The memory figure is the Windows half's (tests/win_host.cpp).
            EXPECT_TRUE(row.kind == market::FaultKind::kMemoryFull || row.op == market::HostOp::kGetMemoryUsage);
            continue;
        }
        EXPECT_GE(m->Faults().Calls(), 1u);
        EXPECT_EQ(m->Faults().Raised(), m->Faults().Calls()) << "every call misbehaves";
        std::vector<std::string> lines;
        // A faulty answer must not upset the bookkeeping: whatever was handed out during the fault
        // has been given back.
        EXPECT_FALSE(m->LeakReport(lines)) << lines[0] << "; " << lines[1];
    }
}

// The N-th call misbehaves and no other; a run that never makes N calls never sees the fault.
TEST(HostFaults, TheNthCallFiresAloneAndFewerCallsNever) {
    Folder f;
    PutSmallMarket(f);
    for (uint64_t nth : {1u, 2u, 4u}) {
        SCOPED_TRACE(nth);
        auto m = Load(f);
        IGoodsInfo* index = m->Goods()->FindGoods("SHHQ000001");
        // No operation is named for this kind of fault, yet the three GetKlineChain calls below
        // are still the ones counted.
        m->Faults().Set(market::FaultKind::kSeriesNull, market::HostOp::kNone, nth);
        std::vector<bool> nulls;
        for (int call = 1; call <= 3; ++call) {
            IKlineChain* s = index->GetKlineChain(0, -1, market::kPeriodDay, 1);
            nulls.push_back(s == nullptr);
            if (s) s->Release();
        }
        // With nth at 2 the answers are series, null, series. With nth at 4 the three calls never
        // reach it, so all three give a series and nothing is raised, while the calls are still
        // counted.
        EXPECT_EQ(nulls, (std::vector<bool>{nth == 1, nth == 2, false}));
        EXPECT_EQ(m->Faults().Calls(), 3u);
        EXPECT_EQ(m->Faults().Raised(), nth <= 3 ? 1u : 0u);
    }
}
