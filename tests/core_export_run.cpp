// The export run over fake host objects: collection, cache, day walk, relief, stop and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/export_format.h"
#include "export/export_run.h"
#include "export/row_text.h"

namespace {
// Dates are yyyymmdd numbers, so comparing two numbers compares the days. Intraday times are
// hhmmss without a leading zero (93100 is 09:31:00); the daily bars of these tests carry 0.
struct Bar {
    uint32_t date, time;
};

struct Counters {
    int fetches = 0, nullFetches = 0, releases = 0, listsOut = 0, listsBack = 0, lookups = 0, values = 0;
    // A failure planted in the host: the n-th call of that kind throws (0: never).
    int throwAtFetch = 0, throwAtValue = 0, throwAtList = 0, listsAsked = 0;
    bool throwBadAlloc = true;  // else a host exception of its own kind
    int capacity = 0;  // the host holds at most this many series at once: a fetch beyond it throws (0: any)
    // Any operation by name: its n-th call throws (0: never). Every operation's calls are counted.
    std::string throwIn;
    int throwInAt = 0;
    std::map<std::string, int> calls;
    bool answerCount = false;  // GetCount answers `count` instead of the bars held
    int count = 0;
    void Call(const char* op) {
        if (++calls[op] == throwInAt && throwIn == op) Throw();
    }
    int Outstanding() const { return fetches - nullFetches - releases; }
    mutable int thrown = 0;  // a planted failure that never fired proves nothing
    int Calls(const char* op) const {
        const auto it = calls.find(op);
        return it == calls.end() ? 0 : it->second;
    }
    void Throw() const {
        ++thrown;
        if (throwBadAlloc) throw std::bad_alloc();
        throw std::runtime_error("host");
    }
};

// Which bar FindDate answers with: any bar of the day will do, and a host may even answer with
// the nearest bar before a day it has no bar of.
enum class FindAnswer { kFirstOfDay, kLastOfDay, kAtOrBefore };

// Created by FakeGoods::GetKlineChain and owned by whoever asked for it; Release deletes it. It
// holds its own copy of the bars, so a series fetched again starts from the same data.
class FakeSeries final : public IKlineChain {
public:
    FakeSeries(const std::vector<Bar>& bars, FindAnswer answer, Counters& c) : m_bars(bars), m_answer(answer), m_c(c) {}
    // With answerCount set the answer has nothing to do with the bars held, so a test can claim a
    // huge or negative series without building one. The other reads stay within the real bars
    // through In.
    int GetCount() override {
        m_c.Call("GetCount");
        return m_c.answerCount ? m_c.count : (int)m_bars.size();
    }
    uint32_t GetDate(int i) override {
        m_c.Call("GetDate");
        return In(i) ? m_bars[(size_t)i].date : 0;
    }
    uint32_t GetTime(int i) override {
        m_c.Call("GetTime");
        return In(i) ? m_bars[(size_t)i].time : 0;
    }
    // The value names its own origin: id 3 at bar 1 gives 3 * 100 + 1 + 0.25 = 301.25. A row with
    // the wrong entry or the wrong bar therefore shows up in the text. The quarter is exact in a
    // float, so it prints as .250000 without rounding noise.
    float GetValue(int i, int id) override {
        m_c.Call("GetValue");
        if (++m_c.values == m_c.throwAtValue) m_c.Throw();
        return In(i) && id >= 0 ? (float)(id * 100 + i) + 0.25f : 0.0f;
    }
    void Release() override {
        // The reference to the counters is taken out first, because m_c is a member and is gone
        // after delete this.
        Counters& c = m_c;
        ++c.releases;
        delete this;
        c.Call("Release");  // given back, then the host throws all the same
    }
    // Needs the bars in ascending date order. For Saturday the 6th, with bars on the 5th, 8th and
    // 9th, kAtOrBefore answers 0, Friday's bar, while the other two answer -1. A caller must
    // therefore check the date of the bar it gets.
    int FindDate(uint32_t day) override {
        m_c.Call("FindDate");
        int found = -1;
        for (size_t i = 0; i < m_bars.size(); ++i) {
            const uint32_t d = m_bars[i].date;
            // Only kFirstOfDay leaves the loop at the first match; the other two run on and so end
            // with the last bar that fits.
            if (m_answer == FindAnswer::kAtOrBefore ? d <= day : d == day) {
                found = (int)i;
                if (m_answer == FindAnswer::kFirstOfDay) break;
            }
        }
        return found;
    }

private:
    bool In(int i) const { return i >= 0 && i < (int)m_bars.size(); }
    std::vector<Bar> m_bars;
    FindAnswer m_answer;
    Counters& m_c;
};

class FakeGoods final : public IGoodsInfo {
public:
    FakeGoods(std::string full, std::string name, std::vector<Bar> bars, bool hasSeries, Counters& c)
        : m_full(std::move(full)), m_name(std::move(name)), m_bars(std::move(bars)), m_has(hasSeries), m_c(c) {}
    uint32_t GetMarketTag() override { return 0; }
    const char* GetCode() override {
        m_c.Call("GetCode");
        return m_full.c_str() + 4;
    }
    const char* GetName() override {
        m_c.Call("GetName");
        return m_name.c_str();
    }
    const char* GetFullCode() override {
        m_c.Call("GetFullCode");
        return m_full.c_str();
    }
    IKlineChain* GetDayKlineChain(int, int) override { return nullptr; }
    int IsIndex() override { return 0; }
    IKlineChain* GetKlineChain(int nLower, int nUpper, int, int) override {
        m_c.Call("GetKlineChain");
        if (m_c.fetches + 1 == m_c.throwAtFetch || (m_c.capacity && m_c.Outstanding() >= m_c.capacity)) {
            ++m_c.nullFetches;  // counted as handed out nothing
            ++m_c.fetches;
            m_c.Throw();
        }
        ++m_c.fetches;
        if (stopOnFetch) *stopOnFetch = true;
        EXPECT_EQ(nLower, 0);
        lastUpper = nUpper;
        if (!m_has) {
            ++m_c.nullFetches;
            return nullptr;
        }
        return new FakeSeries(m_bars, answer, m_c);
    }
    FindAnswer answer = FindAnswer::kFirstOfDay;
    int lastUpper = 0;
    std::atomic<bool>* stopOnFetch = nullptr;

private:
    std::string m_full, m_name;
    std::vector<Bar> m_bars;
    bool m_has;
    Counters& m_c;
};

// How a board's goods list misbehaves.
enum class ListFault { kNone, kNegativeCount, kCountWithoutList, kNullEntries };

class FakeBoard final : public IBoard {
public:
    FakeBoard(std::vector<IGoodsInfo*> members, Counters& c) : m_members(std::move(members)), m_c(c) {}
    int GetGoodsList(IMarketGroup*, IGoodsInfo*** ppp) override {
        m_c.Call("GetGoodsList");
        if (m_members.empty()) return 0;
        if (++m_c.listsAsked == m_c.throwAtList) m_c.Throw();
        const int n = (int)m_members.size();
        if (fault == ListFault::kCountWithoutList) return n;
        ++m_c.listsOut;
        *ppp = new IGoodsInfo*[m_members.size()];
        for (size_t i = 0; i < m_members.size(); ++i)
            (*ppp)[i] = fault == ListFault::kNullEntries && i % 2 == 1 ? nullptr : m_members[i];
        return fault == ListFault::kNegativeCount ? -n : n;
    }
    ListFault fault = ListFault::kNone;
    void FreeGoodsList(IGoodsInfo** pp) override {
        if (pp) ++m_c.listsBack;  // else what was asked for and not answered with a list
        delete[] pp;
        m_c.Call("FreeGoodsList");
    }

private:
    std::vector<IGoodsInfo*> m_members;
    Counters& m_c;
};

// Finds boards by path and answers null for an unknown one, such as "gone" in the fixture. The
// counters are optional, and calls go uncounted without them.
class FakeBoards : public IBoardDirectory {
public:
    IBoard* FindBoard(const char* path) override {
        if (pCounters) pCounters->Call("FindBoard");
        auto it = boards.find(path);
        return it == boards.end() ? nullptr : it->second.get();
    }
    void GetBoardName(IBoard*, char* p) override { p[0] = 0; }
    std::map<std::string, std::unique_ptr<FakeBoard>> boards;
    Counters* pCounters = nullptr;
};

// Knows three names. An unknown name returns 0 and leaves *pId as it was. The ids decide the
// values FakeSeries makes up: CLOSE gives 300 and up, VOL 400 and up, MACD(12,26,9) 700 and up.
class FakeCatalog : public IIndicatorCatalog {
public:
    explicit FakeCatalog(Counters& c) : m_c(c) {}
    int FindIndicator(const char* name, int* pId) override {
        m_c.Call("FindIndicator");
        ++m_c.lookups;
        static const std::map<std::string, int> ids = {{"CLOSE", 3}, {"VOL", 4}, {"MACD(12,26,9)", 7}};
        auto it = ids.find(name);
        if (it == ids.end()) return 0;
        *pId = it->second;
        return 1;
    }

private:
    Counters& m_c;
};

class FakeGroup : public IMarketGroup {
public:
    explicit FakeGroup(IIndicatorCatalog* c, Counters* pCounters = nullptr) : m_catalog(c), m_pCounters(pCounters) {}
    const char* GetName() override { return "all"; }
    void* GetDirectory(int, int) override { return nullptr; }
    IIndicatorCatalog* GetIndicatorCatalog() override {
        if (m_pCounters) m_pCounters->Call("GetIndicatorCatalog");
        return m_catalog;
    }
    int SelectIndicator(HWND, char*, int*) override { return 0; }

private:
    IIndicatorCatalog* m_catalog;
    Counters* m_pCounters;
};

// Any nonzero flags make the type 1, and zero makes it 0; the daily period is built with 0 and the
// intraday one with kPeriodFlagIntraday.
class FakePeriod : public IKlinePeriod {
public:
    explicit FakePeriod(unsigned flags, Counters* pCounters = nullptr) : m_flags(flags), m_pCounters(pCounters) {}
    int GetPeriodType() override {
        if (m_pCounters) m_pCounters->Call("GetPeriodType");
        return m_flags ? 1 : 0;
    }
    unsigned int GetPeriodFlags(int) override {
        if (m_pCounters) m_pCounters->Call("GetPeriodFlags");
        return m_flags;
    }

private:
    unsigned m_flags;
    Counters* m_pCounters;
};

// The file, its writer and the outlet in one: the text the file would hold, and every call counted.
class MemoryOutlet : public ExportTarget, public CBlockOut, public ExportOutlet {
public:
    CreateResult Create(const char* path) override {
        created = path;
        if (taken.count(path)) return CreateResult::kNameTaken;
        open = !failCreate;
        return open ? CreateResult::kCreated : CreateResult::kFailed;
    }
    bool Write(const char* p, size_t n) override {
        EXPECT_TRUE(open);
        ++writes;
        if (failWrites) return false;
        text.append(p, n);
        return true;
    }
    bool Settle() override {
        ++settles;
        return !failSettle;
    }
    bool Close() override {
        EXPECT_TRUE(open);
        open = false;
        ++closes;
        return !failClose;
    }
    bool BeginProgress(int upper) override {
        range = upper;
        return true;
    }
    bool Advance(int n) override {
        steps += n;
        return true;
    }
    unsigned int MemoryUsage() override { return pFilledBy && pFilledBy->Outstanding() > 0 ? kMemoryReliefThreshold : memory; }
    bool AddressSpaceShort() override {
        ++probes;
        return shortOfSpace;
    }
    // A host that its series fill: past the threshold while any is out.
    void FillWith(const Counters& c) { pFilledBy = &c; }
    const Counters* pFilledBy = nullptr;

    std::string created, text;
    std::set<std::string> taken;  // names other files have
    bool shortOfSpace = false;
    bool open = false, failCreate = false, failWrites = false;
    bool failSettle = false;  // a write taken and then failed, as on a writer's own thread
    bool failClose = false;   // the flush failed, or the file could not be given its name
    int writes = 0, closes = 0, range = -1, steps = 0, probes = 0, settles = 0;
    unsigned memory = 0;
};

ExportResult RunOnce(const ExportSettings& s, MemoryOutlet& out, CString& path) { return ExportRun(s).Go(out, out, out, path); }

const char* const kHeader = exportformat::kHeaderText;
// The header line of the fixture's two entries.
const std::string kFixtureHeader = std::string(kHeader) + ",CLOSE,MACD(12，26，9)\r\n";

// Three securities over a week, the second in two boards, the third without a series.
struct Fixture {
    Counters c;
    FakeCatalog catalog{c};
    FakeGroup group{&catalog, &c};
    FakePeriod daily{0, &c}, minutes{kPeriodFlagIntraday, &c};
    KlinePeriodItem period{};
    FakeBoards boards;
    std::vector<std::unique_ptr<FakeGoods>> goods;
    std::atomic<bool> stop{false};
    ExportSettings s;

    explicit Fixture(bool intraday = false) {
        std::vector<Bar> a, b;
        for (uint32_t d : {20240105u, 20240108u, 20240109u}) {  // Friday, then Monday and Tuesday
            if (intraday) {
                for (uint32_t t : {93100u, 93200u, 150000u}) a.push_back({d, t});
            } else {
                a.push_back({d, 0});
            }
        }
        b.push_back({20240108u, intraday ? 93100u : 0});
        goods.push_back(std::make_unique<FakeGoods>("SHHQ600000", "甲", a, true, c));
        goods.push_back(std::make_unique<FakeGoods>("SZHQ000001", "乙,股", b, true, c));
        goods.push_back(std::make_unique<FakeGoods>("SZHQ000002", "丙", a, false, c));
        for (auto& g : goods) g->answer = intraday ? FindAnswer::kLastOfDay : FindAnswer::kFirstOfDay;
        boards.boards["A"] = std::make_unique<FakeBoard>(std::vector<IGoodsInfo*>{goods[0].get(), goods[1].get()}, c);
        boards.boards["B"] = std::make_unique<FakeBoard>(std::vector<IGoodsInfo*>{goods[1].get(), goods[2].get()}, c);
        boards.boards["E"] = std::make_unique<FakeBoard>(std::vector<IGoodsInfo*>{}, c);
        boards.pCounters = &c;
        period.pPeriod = intraday ? &minutes : &daily;
        period.nParameter = 1;
        s.pGroup = &group;
        s.pPeriod = &period;
        s.pBoardDirectory = &boards;
        s.nFirstDay = 20240105;
        s.nLastDay = 20240109;
        s.now = ExportClock{2024, 2, 1, 9, 7, 2};
        s.strFolder = "c:\\out";
        s.strFileType = ".csv";
        for (const char* b : {"B", "gone", "A", "E"}) {
            CString name(b);
            s.boards.Add(name);
        }
        for (const char* e : {"CLOSE", "MACD(12,26,9)"}) {
            CString entry(e);
            s.entries.Add(entry);
        }
        s.pStop = &stop;
    }
    void ExpectEverythingBack() const {
        EXPECT_EQ(c.releases, c.fetches - c.nullFetches);
        EXPECT_EQ(c.listsOut, c.listsBack);
        EXPECT_EQ(c.Calls("FreeGoodsList"), c.Calls("GetGoodsList")) << "every list asked for goes back, a null one too";
    }
};

// One security, 甲, on board "A", with the bars given, exported to a ".txt" over the days given.
struct OneSecurity {
    OneSecurity(std::vector<Bar> bars, bool intraday, int first, int last, std::vector<const char*> names)
        : kind{intraday ? kPeriodFlagIntraday : 0u}, g("SHHQ600000", "甲", std::move(bars), true, c) {
        period.pPeriod = &kind;
        boards.boards["A"] = std::make_unique<FakeBoard>(std::vector<IGoodsInfo*>{&g}, c);
        s.pGroup = &group;
        s.pPeriod = &period;
        s.pBoardDirectory = &boards;
        s.nFirstDay = first;
        s.nLastDay = last;
        s.strFileType = ".txt";
        CString board("A");
        s.boards.Add(board);
        for (const char* name : names) {
            CString entry(name);
            s.entries.Add(entry);
        }
    }
    // c stands before g because g is built in the initialiser list with a reference to it, and
    // members are constructed in the order they are declared here.
    Counters c;
    FakeCatalog catalog{c};
    FakeGroup group{&catalog};
    FakePeriod kind;
    KlinePeriodItem period{};
    FakeGoods g;
    FakeBoards boards;
    ExportSettings s;
};
}  // namespace

TEST(ExportRun, DailyRowsOnceEachInBoardOrderWithOneFetchPerSecurity) {
    Fixture f;
    MemoryOutlet out;
    CString path;
    EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
    EXPECT_STREQ(path, "c:\\out\\20240105-20240109_OutPutFile(2024-2-1_9：7：2).csv");
    EXPECT_EQ(out.created, path.str());
    EXPECT_EQ(out.text, kFixtureHeader +
                        "2024-1-5,甲,SHHQ,600000,300.250000,700.250000\r\n"
                        "2024-1-8,\"乙,股\",SZHQ,000001,300.250000,700.250000\r\n"
                        "2024-1-8,甲,SHHQ,600000,301.250000,701.250000\r\n"
                        "2024-1-9,甲,SHHQ,600000,302.250000,702.250000\r\n");
    EXPECT_EQ(out.range, 5 * 3);  // five calendar days, the week-end included
    EXPECT_EQ(out.steps, 5 * 3);
    EXPECT_EQ(f.c.fetches, 3);   // the missing series is asked for once too
    EXPECT_EQ(f.c.lookups, 2);   // each entry once per run
    EXPECT_EQ(f.goods[0]->lastUpper, 20240110);
    EXPECT_EQ(out.closes, 1);
    f.ExpectEverythingBack();
}

TEST(ExportRun, IntradayWalksBackToTheDaysFirstBar) {
    Fixture f(true);
    f.s.nLastDay = 20240105;
    f.s.entries.RemoveAll();
    MemoryOutlet out;
    CString path;
    EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
    EXPECT_EQ(out.text, std::string(kHeader) + "\r\n"
                        "2024-1-5 093100,甲,SHHQ,600000\r\n"
                        "2024-1-5 093200,甲,SHHQ,600000\r\n"
                        "2024-1-5 150000,甲,SHHQ,600000\r\n");
    f.ExpectEverythingBack();
}

TEST(ExportRun, WhicheverBarFindDateAnswersTheDaysRowsAreTheSame) {
    // Week-end days answered with Friday's bar must give no rows; a later bar of the day, the whole day.
    struct Case { bool intraday; FindAnswer answer; size_t lines; };
    const Case cases[] = {
        {false, FindAnswer::kFirstOfDay, 1 + 4}, {false, FindAnswer::kLastOfDay, 1 + 4},
        {false, FindAnswer::kAtOrBefore, 1 + 4}, {true, FindAnswer::kFirstOfDay, 1 + 3 * 3 + 1},
        {true, FindAnswer::kLastOfDay, 1 + 3 * 3 + 1}, {true, FindAnswer::kAtOrBefore, 1 + 3 * 3 + 1},
    };
    std::string want[2];
    for (const Case& c : cases) {
        Fixture f(c.intraday);
        for (auto& g : f.goods) g->answer = c.answer;
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
        size_t lines = 0;
        for (char ch : out.text) lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << c.intraday << (int)c.answer;
        std::string& first = want[c.intraday];
        if (first.empty()) first = out.text;
        EXPECT_EQ(out.text, first) << c.intraday << (int)c.answer;
        f.ExpectEverythingBack();
    }
}

TEST(ExportRun, WalkingOnOverDaysWithoutBarsWritesWhatFindDateFinds) {
    // 甲 trades on Friday the 5th and Tuesday the 9th but not on Monday the 8th, and its series ends
    // before the last day. Whichever bar FindDate answers with, kept series or fetched again every day.
    const std::string daily = std::string(kHeader) + ",CLOSE\r\n"
                              "2024-1-5,甲,SHHQ,600000,300.250000\r\n"
                              "2024-1-9,甲,SHHQ,600000,301.250000\r\n";
    const std::string intraday = std::string(kHeader) + ",CLOSE\r\n"
                                 "2024-1-5 093100,甲,SHHQ,600000,300.250000\r\n"
                                 "2024-1-5 093200,甲,SHHQ,600000,301.250000\r\n"
                                 "2024-1-5 150000,甲,SHHQ,600000,302.250000\r\n"
                                 "2024-1-9 093100,甲,SHHQ,600000,303.250000\r\n"
                                 "2024-1-9 093200,甲,SHHQ,600000,304.250000\r\n"
                                 "2024-1-9 150000,甲,SHHQ,600000,305.250000\r\n";
    for (bool minutes : {false, true})
        for (FindAnswer answer : {FindAnswer::kFirstOfDay, FindAnswer::kLastOfDay, FindAnswer::kAtOrBefore})
            for (bool relieve : {false, true}) {
                std::vector<Bar> bars;
                for (uint32_t d : {20240105u, 20240109u})
                    for (uint32_t t : {93100u, 93200u, 150000u})
                        if (minutes || t == 93100u) bars.push_back({d, minutes ? t : 0});
                OneSecurity run(bars, minutes, 20240105, 20240110, {"CLOSE"});
                run.g.answer = answer;
                MemoryOutlet out;
                if (relieve) out.FillWith(run.c);
                CString path;
                EXPECT_EQ(RunOnce(run.s, out, path), ExportResult::kDone);
                EXPECT_EQ(out.text, minutes ? intraday : daily) << minutes << (int)answer << relieve;
                EXPECT_EQ(run.c.fetches, relieve ? 6 : 1);
                EXPECT_EQ(run.c.releases, run.c.fetches);
            }
}

TEST(ExportRun, RangesWithoutDaysOrSecurities) {
    struct Case { int first, last; std::vector<const char*> boards; int range; };
    const Case cases[] = {
        {20240109, 20240105, {"A"}, 0},          // begin after end: header only, no steps
        {20240106, 20240107, {"A", "B"}, 6},     // a week-end: no rows, the bar still moves
        {20240105, 20240109, {"E", "gone"}, 0},  // no securities
    };
    for (const Case& c : cases) {
        Fixture f;
        f.s.nFirstDay = c.first;
        f.s.nLastDay = c.last;
        f.s.boards.RemoveAll();
        for (const char* b : c.boards) {
            CString name(b);
            f.s.boards.Add(name);
        }
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
        EXPECT_EQ(out.text, kFixtureHeader) << c.first;
        EXPECT_EQ(out.range, c.range);
        EXPECT_EQ(out.steps, c.range);
        f.ExpectEverythingBack();
    }
}

TEST(ExportRun, MemoryReliefEmptiesTheCacheAfterEachDayAndLeavesTheFileAlone) {
    Fixture plain, relieved;
    MemoryOutlet a, b;
    b.FillWith(relieved.c);
    CString path;
    EXPECT_EQ(RunOnce(plain.s, a, path), ExportResult::kDone);
    EXPECT_EQ(RunOnce(relieved.s, b, path), ExportResult::kDone);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(plain.c.fetches, 3);
    EXPECT_EQ(relieved.c.fetches, 3 * 5);  // fetched again every day
    relieved.ExpectEverythingBack();
    EXPECT_EQ(relieved.c.releases, 2 * 5);
}

TEST(ExportRun, StopEndsWithCompleteLinesAndReturnsEverything) {
    {  // in the middle of a day: the rows of the securities already handled stay
        Fixture f;
        f.s.nFirstDay = 20240108;
        f.goods[2]->stopOnFetch = &f.stop;
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kStopped);
        EXPECT_EQ(out.text, kFixtureHeader +
                            "2024-1-8,\"乙,股\",SZHQ,000001,300.250000,700.250000\r\n");
        EXPECT_EQ(out.steps, 2);
        EXPECT_EQ(out.closes, 1);
        f.ExpectEverythingBack();
    }
    {  // before the collection: every board is still fetched and given back
        Fixture f;
        f.stop = true;
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kStopped);
        EXPECT_EQ(out.text, kFixtureHeader);
        EXPECT_EQ(out.steps, 0);
        EXPECT_EQ(f.c.listsOut, 2);
        EXPECT_EQ(f.c.listsBack, 2);
        EXPECT_EQ(f.c.fetches, 0);
    }
}

TEST(ExportRun, FailuresEndTheRunAndGiveEverythingBack) {
    {  // nothing to start with: no path, no file
        Fixture f;
        f.s.strFileType = ".TXT";
        MemoryOutlet out;
        CString path("before");
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kNotStarted);
        EXPECT_STREQ(path, "before");
        EXPECT_TRUE(out.created.empty());
        f.s.strFileType = ".txt";
        f.s.pPeriod = nullptr;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kNotStarted);
        f.s.pGroup = nullptr;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kNotStarted);
        EXPECT_STREQ(path, "before");
    }
    {  // the file cannot be created: the path is known, nothing else happens
        Fixture f;
        MemoryOutlet out;
        out.failCreate = true;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kOpenFailed);
        EXPECT_EQ(out.created, path.str());
        EXPECT_EQ(out.closes, 0);
        EXPECT_EQ(f.c.listsOut, 0);
    }
    {  // a failed write (full disk)
        Fixture f;
        MemoryOutlet out;
        out.failWrites = true;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kWriteFailed);
        EXPECT_EQ(out.writes, 1);
        EXPECT_EQ(out.closes, 1);
        f.ExpectEverythingBack();
    }
    // The last block taken and then failed, or the file not on the disk or not named as it closes: a
    // failure, never done or stopped.
    for (bool settle : {true, false})
        for (bool stop : {false, true}) {
            Fixture f;
            MemoryOutlet out;
            out.failSettle = settle;
            out.failClose = !settle;
            f.stop = stop;
            CString path;
            EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kWriteFailed) << settle << stop;
            EXPECT_EQ(out.settles, 1) << settle << stop;
            EXPECT_EQ(out.closes, 1) << settle << stop;
            EXPECT_EQ(out.created, path.str()) << settle << stop;  // the message names the file
            f.ExpectEverythingBack();
        }
}

TEST(ExportRun, LargeRunFlushesWholeLinesOnly) {
    // Enough rows to pass the flush size several times; every write ends a line.
    std::vector<Bar> bars;
    for (uint32_t t = 0; t < 240 * 400; ++t) bars.push_back({20240105, t});
    OneSecurity run(bars, true, 20240105, 20240105, {"CLOSE", "VOL"});

    class LineOutlet : public MemoryOutlet {
    public:
        bool Write(const char* p, size_t n) override {
            EXPECT_TRUE(n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n');
            return MemoryOutlet::Write(p, n);
        }
    } out;
    CString path;
    EXPECT_EQ(RunOnce(run.s, out, path), ExportResult::kDone);
    EXPECT_GT(out.writes, 2);
    size_t lines = 0;
    for (char ch : out.text) lines += ch == '\n';
    EXPECT_EQ(lines, bars.size() + 1);
    EXPECT_EQ(run.c.releases, 1);
}

TEST(ExportRun, HostListsThatMisbehaveGoBackAndAddNothingWrong) {
    // Board B (乙, 丙) misbehaves; board A (甲, 乙) answers as it should.
    struct Case { const char* name; ListFault fault; int listsOut; std::vector<const char*> codes; };
    const Case cases[] = {
        {"negative count: the list goes back, no security", ListFault::kNegativeCount, 2, {"600000", "000001"}},
        {"count without a list", ListFault::kCountWithoutList, 1, {"600000", "000001"}},
        {"null entries are skipped", ListFault::kNullEntries, 2, {"600000", "000001"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.boards.boards["B"]->fault = c.fault;
        f.boards.boards["A"]->fault = ListFault::kNone;
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone) << c.name;
        EXPECT_EQ(f.c.listsOut, c.listsOut) << c.name;
        EXPECT_EQ(f.c.fetches, (int)c.codes.size()) << c.name;  // 丙 never comes in
        for (const char* code : c.codes) EXPECT_NE(out.text.find(code), std::string::npos) << c.name;
        f.ExpectEverythingBack();
    }
    {  // only the misbehaving board: nothing but the header
        Fixture f;
        f.boards.boards["B"]->fault = ListFault::kNegativeCount;
        f.s.boards.RemoveAll();
        CString b("B");
        f.s.boards.Add(b);
        MemoryOutlet out;
        CString path;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
        EXPECT_EQ(out.text, kFixtureHeader);
        EXPECT_EQ(f.c.fetches, 0);
        f.ExpectEverythingBack();
    }
}

TEST(ExportRun, AFailureAnywhereKeepsTheWholeRowsBeforeItAndIsNoSuccess) {
    Fixture clean;
    clean.s.nFirstDay = 20240108;
    MemoryOutlet cleanOut;
    CString path;
    ASSERT_EQ(RunOnce(clean.s, cleanOut, path), ExportResult::kDone);
    // The clean file's first n lines.
    auto lines = [&](size_t n) {
        size_t end = 0;
        for (size_t k = 0; k < n; ++k) end = cleanOut.text.find("\r\n", end) + 2;
        return cleanOut.text.substr(0, end);
    };
    // Two securities with rows on 8 January, one on the 9th: header + 3 rows.
    struct Case { const char* name; int fetch, value, list; bool badAlloc, relieve; size_t lines; };
    const Case cases[] = {
        {"out of memory in the collection", 0, 0, 1, true, false, 1},
        {"the host throws in the collection", 0, 0, 2, false, false, 1},
        {"out of memory caching the first series", 1, 0, 0, true, false, 1},
        {"the host throws for a series on the second day", 4, 0, 0, false, true, 3},
        {"out of memory inside the second row: half a row never reaches the file", 0, 3, 0, true, false, 2},
        {"out of memory in the last value", 0, 6, 0, true, false, 3},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.s.nFirstDay = 20240108;
        f.c.throwAtFetch = c.fetch;
        f.c.throwAtValue = c.value;
        f.c.throwAtList = c.list;
        f.c.throwBadAlloc = c.badAlloc;
        MemoryOutlet out;
        if (c.relieve) out.FillWith(f.c);  // every series fetched again each day
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kFailed) << c.name;
        EXPECT_EQ(out.text, lines(c.lines)) << c.name;
        EXPECT_EQ(out.closes, 1) << c.name;
        EXPECT_GE(f.c.thrown, 1) << c.name;
        f.ExpectEverythingBack();
    }
}

TEST(ExportRun, MemoryReliefBetweenSecuritiesOfOneDayLeavesTheFileAlone) {
    // The host is past the threshold while any series is out: none may wait for the day's end.
    class TightOutlet : public MemoryOutlet {
    public:
        explicit TightOutlet(Counters& c) : m_c(c) {}
        unsigned int MemoryUsage() override {
            most = std::max(most, m_c.Outstanding());
            return m_c.Outstanding() > 0 ? kMemoryReliefThreshold : 0;
        }
        int most = 0;

    private:
        Counters& m_c;
    };
    Fixture plain, tight;
    MemoryOutlet a;
    TightOutlet b(tight.c);
    CString path;
    EXPECT_EQ(RunOnce(plain.s, a, path), ExportResult::kDone);
    EXPECT_EQ(RunOnce(tight.s, b, path), ExportResult::kDone);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(b.most, 1);
    tight.ExpectEverythingBack();
}

TEST(ExportRun, AnyHostCallThatThrowsFailsTheRunWithWholeRowsAndGivesEverythingBack) {
    Fixture clean;
    MemoryOutlet cleanOut;
    CString path;
    ASSERT_EQ(RunOnce(clean.s, cleanOut, path), ExportResult::kDone);
    // Giving back is the last a host hears of an object: one that throws then has its file whole.
    const std::set<std::string> givingBack = {"Release", "FreeGoodsList"};
    for (const auto& op : clean.c.calls) {
        for (int at : {1, op.second / 2 + 1}) {
            Fixture f;
            f.c.throwIn = op.first;
            f.c.throwInAt = at;
            f.c.throwBadAlloc = false;
            MemoryOutlet out;
            const ExportResult result = RunOnce(f.s, out, path);
            const std::string where = op.first + " call " + std::to_string(at);
            if (givingBack.count(op.first)) {
                EXPECT_EQ(result, ExportResult::kDone) << where;
                EXPECT_EQ(out.text, cleanOut.text) << where;
            } else {
                EXPECT_EQ(result, ExportResult::kFailed) << where;
                EXPECT_EQ(cleanOut.text.compare(0, out.text.size(), out.text), 0) << where;
                EXPECT_TRUE(out.text.empty() || out.text.substr(out.text.size() - 2) == "\r\n") << where;
                EXPECT_EQ(path.str(), "c:\\out\\20240105-20240109_OutPutFile(2024-2-1_9：7：2).csv") << where;
            }
            EXPECT_EQ(out.closes, out.created.empty() ? 0 : 1) << where;
            EXPECT_EQ(f.c.thrown, 1) << where;
            f.ExpectEverythingBack();
        }
    }
    EXPECT_GE(clean.c.calls.size(), 14u);  // every kind of call the run makes was tried
}

TEST(ExportRun, ATakenNameGetsACounterAndTheOtherFileIsLeftAlone) {
    Fixture f;
    MemoryOutlet out;
    const std::string first = "c:\\out\\20240105-20240109_OutPutFile(2024-2-1_9：7：2).csv";
    out.taken = {first, "c:\\out\\20240105-20240109_OutPutFile(2024-2-1_9：7：2)_2.csv"};
    CString path;
    EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
    EXPECT_EQ(path.str(), "c:\\out\\20240105-20240109_OutPutFile(2024-2-1_9：7：2)_3.csv");
    EXPECT_EQ(out.created, path.str());
    for (int n = 2; n <= kMostNameCounter; ++n) out.taken.insert(WithNameCounter(CString(first.c_str()), n).str());
    Fixture g;
    EXPECT_EQ(RunOnce(g.s, out, path), ExportResult::kOpenFailed);
    EXPECT_EQ(out.created, WithNameCounter(CString(first.c_str()), kMostNameCounter).str());
    EXPECT_EQ(path.str(), first);  // the message names the run's own name, not another run's file
    EXPECT_EQ(out.closes, 1);
}

TEST(ExportRun, ReliefForAShortAddressSpaceOrAHostFullOfSomethingElse) {
    struct Case {
        const char* name;
        bool shortOfSpace;
        unsigned memory;
        int fetches;  // of the two securities over three trading days; 0: more
    };
    const Case cases[] = {
        {"plenty", false, 0, 2},
        // The first fetch goes back at once and memory stays tight: that relief freed nothing useful, so
        // none follows until the figure grows, and only that one series is fetched again.
        {"a host full of something else", false, kMemoryReliefThreshold, 3},
        {"an address space short of room that releasing does not give back", true, 0, 0},
    };
    CString path;
    for (const Case& c : cases) {
        Fixture f;
        f.s.boards.RemoveAll();  // 甲 and 乙, both with a series
        CString board("A");
        f.s.boards.Add(board);
        MemoryOutlet out;
        out.shortOfSpace = c.shortOfSpace;
        out.memory = c.memory;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone) << c.name;
        if (c.fetches) EXPECT_EQ(f.c.fetches, c.fetches) << c.name;
        else EXPECT_GT(f.c.fetches, 2) << c.name;  // relieved: fetched again, no null taken for data
        EXPECT_EQ(f.c.nullFetches, 0) << c.name;
        f.ExpectEverythingBack();
    }
}

TEST(ExportRun, AfterAFetchTheAddressSpaceIsProbedOnceTheSeriesSinceMayHoldASixteenthOfTheMargin) {
    const int kGoods = 30;
    // The fewest bars of one value that make a probe due.
    const int kDue = (int)((kProbeAfterBytes + LeastBarBytes(1) - 1) / LeastBarBytes(1));
    struct Case {
        const char* name;
        bool answerCount;
        int count;
        int probes;  // the first fetch probes, and the day's end
    };
    const Case cases[] = {
        {"small series: none between", false, 0, 2},
        {"a count of nothing adds nothing", true, -5, 2},
        {"each may hold it: after every fetch", true, kDue, kGoods + 1},
        {"each half of it: after every second", true, kDue / 2 + 1, kGoods / 2 + 1},
    };
    for (const Case& c : cases) {
        Counters n;
        n.answerCount = c.answerCount, n.count = c.count;
        std::vector<std::unique_ptr<FakeGoods>> goods;
        std::vector<IGoodsInfo*> members;
        for (int g = 0; g < kGoods; ++g) {
            goods.push_back(std::make_unique<FakeGoods>("SHHQ6000" + std::to_string(10 + g), "甲", std::vector<Bar>{{20240105, 0}},
                                                        true, n));
            members.push_back(goods.back().get());
        }
        OneSecurity run({}, false, 20240105, 20240105, {"CLOSE"});
        run.boards.boards["A"] = std::make_unique<FakeBoard>(members, n);
        MemoryOutlet out;
        CString path;
        ASSERT_EQ(RunOnce(run.s, out, path), ExportResult::kDone) << c.name;
        EXPECT_EQ(n.fetches, kGoods) << c.name;
        EXPECT_EQ(out.probes, c.probes) << c.name;
    }
}

TEST(ExportRun, ANullSeriesOrAThrowWhileMemoryIsShortIsTriedOnceMoreAfterRelief) {
    CString path;
    std::string clean[2];  // daily, intraday
    for (bool intraday : {false, true}) {
        Fixture f(intraday);
        MemoryOutlet out;
        ASSERT_EQ(RunOnce(f.s, out, path), ExportResult::kDone);
        clean[intraday] = out.text;
    }
    // Every try that ends well gives the clean file; everything goes back.
    struct Case {
        const char* name;
        bool intraday, shortOfSpace;
        unsigned memory;
        int fetch, value, capacity;
    };
    const Case cases[] = {
        // 丙 has no series: asked again after relief, the second null is the host's answer, no rows
        {"a null while the address space is short", false, true, 0, 0, 0, 0},
        {"a fetch that throws in a full host", false, false, kMemoryReliefThreshold, 2, 0, 0},
        {"a value that throws in a full host", false, false, kMemoryReliefThreshold, 0, 2, 0},
        // A relief that freed nothing useful is not repeated: the host fills up with the series kept
        // since, and only a second try after every series went back can succeed.
        {"a host that holds one series at a time", false, false, kMemoryReliefThreshold, 0, 0, 1},
        // 甲's first row of 5 January is formed when its second row throws: it is formed again, once.
        {"a throw after a whole row of the day", true, false, kMemoryReliefThreshold, 0, 3, 0},
    };
    for (const Case& c : cases) {
        Fixture f(c.intraday);
        f.c.throwAtFetch = c.fetch;
        f.c.throwAtValue = c.value;
        f.c.capacity = c.capacity;
        MemoryOutlet out;
        out.shortOfSpace = c.shortOfSpace;
        out.memory = c.memory;
        EXPECT_EQ(RunOnce(f.s, out, path), ExportResult::kDone) << c.name;
        EXPECT_EQ(out.text, clean[c.intraday]) << c.name;
        if (c.shortOfSpace) EXPECT_GE(f.c.nullFetches, 2) << c.name;
        if (c.fetch || c.value) EXPECT_EQ(f.c.thrown, 1) << c.name;  // the second try is what kept it whole
        f.ExpectEverythingBack();
    }
    {  // a throw once rows of the security's day reached the file: a second try would write them twice
        std::vector<Bar> bars;
        for (uint32_t t = 0; t < 240 * 400; ++t) bars.push_back({20240105, t});  // rows past the flush size
        OneSecurity whole(bars, true, 20240105, 20240105, {"CLOSE", "VOL"});
        MemoryOutlet wholeOut;
        ASSERT_EQ(RunOnce(whole.s, wholeOut, path), ExportResult::kDone);
        OneSecurity run(bars, true, 20240105, 20240105, {"CLOSE", "VOL"});
        run.c.throwAtValue = 2 * 60000;
        MemoryOutlet out;
        out.memory = kMemoryReliefThreshold;
        EXPECT_EQ(RunOnce(run.s, out, path), ExportResult::kFailed);
        EXPECT_EQ(run.c.thrown, 1);
        ASSERT_GT(out.writes, 1);  // rows reached the file before the throw
        EXPECT_LT(out.text.size(), wholeOut.text.size());
        EXPECT_EQ(wholeOut.text.compare(0, out.text.size(), out.text), 0);  // each row once, in order
        EXPECT_EQ(out.text.substr(out.text.size() - 2), "\r\n");
        EXPECT_EQ(run.c.releases, run.c.fetches - run.c.nullFetches);
    }
}

TEST(ExportRun, AHeaderAndRowsLargerThanTwiceTheBufferAreWrittenWhole) {
    // 30,000 entries: a header of 180 KB and rows of 330 KB, where the buffer starts at 64 KiB.
    std::vector<const char*> names(30000, "CLOSE");
    OneSecurity run({{20240105, 0}, {20240108, 0}}, false, 20240105, 20240108, names);
    MemoryOutlet out;
    CString path;
    ASSERT_EQ(RunOnce(run.s, out, path), ExportResult::kDone);
    std::string header = std::string(kHeader), row1 = "2024-1-5,甲,SHHQ,600000", row2 = "2024-1-8,甲,SHHQ,600000";
    for (size_t k = 0; k < names.size(); ++k) header += ",CLOSE", row1 += ",300.250000", row2 += ",301.250000";
    EXPECT_TRUE(out.text == header + "\r\n" + row1 + "\r\n" + row2 + "\r\n") << out.text.size();
}
