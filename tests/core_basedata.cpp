// Base data arithmetic over a fake series, and the reader against files built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "basedata/ybdbase_calc.h"
#include "basedata/ybdbase_write.h"
#include "tests/support/basedata_adapters.h"
#include "basedata/ybdbase_reader.h"

namespace {
// Compares unequal to everything, itself included, so tests that feed it in check for a marker
// value or compare bytes.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holds only the fields the calculations under test may read. A request for low, volume or amount
// has nothing to answer from and is counted as a fault by FakeChain.
struct Bar {
    uint32_t date;
    float open, high, close;
};

// A series that flags every read outside its bars, as a real host would crash or answer garbage.
class FakeChain : public IKlineChain {
public:
    explicit FakeChain(std::vector<Bar> bars) : m_bars(std::move(bars)) {}
    virtual ~FakeChain() = default;  // held and deleted as itself, derived ones too
    int GetCount() override { return (int)m_bars.size(); }
    // Answers 0 outside the bars as the interface promises, but Inside has counted the read by
    // then, so a caller that relies on the 0 still fails the test's check on outside.
    uint32_t GetDate(int i) override { return Inside(i) ? m_bars[(size_t)i].date : 0; }
    uint32_t GetTime(int) override { return 0; }
    float GetValue(int i, int id) override {
        // The test goes on with a harmless 0 after a bad index; the failure shows later, when the
        // test compares outside with 0.
        if (!Inside(i)) return 0.0f;
        const Bar& b = m_bars[(size_t)i];
        switch (id) {
        case sdk::kValueOpen: return b.open;
        case sdk::kValueHigh: return b.high;
        case sdk::kValueClose: return b.close;
        // Reached for low, volume, amount and the catalogue's ids.
        default: ++badFields; return 0.0f;
        }
    }
    // Nothing to free, as the tests hold this series on the stack. FakeSecurity::Chain overrides
    // it to count and delete.
    void Release() override {}
    int FindDate(uint32_t) override { return -1; }
    int outside = 0, badFields = 0;

private:
    bool Inside(int i) {
        // The size is cast to int so that a negative index is compared as a signed number.
        if (i >= 0 && i < (int)m_bars.size()) return true;
        ++outside;
        return false;
    }
    std::vector<Bar> m_bars;
};

// Bars dated 20040101 + i with the given closes; open and high equal the close.
std::vector<Bar> Closes(std::vector<float> closes) {
    std::vector<Bar> bars;
    // Adding i to the date gives real days only up to 31 bars; the callers here stay at ten or
    // fewer.
    for (size_t i = 0; i < closes.size(); ++i) bars.push_back({20040101u + (uint32_t)i, closes[i], closes[i], closes[i]});
    return bars;
}

TEST(BaseDataChange, RoundsHalfUpForGainsTowardZeroForLossesAndMarksNoValue) {
    // The unit is a hundredth of a percent, with a half added before the fraction is dropped. So
    // 9.5 against 10 is -500, then -499.5, then -499, while 10.5 against 10 is 500.5 and gives
    // 500. A zero earlier close, a NaN or a result outside 32 bits gives INT32_MIN, the marker for
    // no value.
    struct Case { float c0, cl; int32_t want; } cases[] = {
        {10.5f, 10.0f, 500},   {9.5f, 10.0f, -499},      {12.34f, 11.0f, 1218}, {10.0f, 10.0f, 0},
        {20.0f, 10.0f, 10000}, {10.0f, 0.0f, INT32_MIN}, {0.0f, 0.0f, INT32_MIN}, {kNaN, 10.0f, INT32_MIN},
        {1e30f, 1.0f, INT32_MIN},                        // finite but beyond 32 bits
        {1e5f, 1.0f, 999990000},                         // large but in range
        {214749.359375f, 1.0f, 2147483594}, {214749.375f, 1.0f, INT32_MIN},        // either side of 2^31
        {-214747.359375f, 1.0f, -2147483593}, {-214747.375f, 1.0f, INT32_MIN},
        {0.0f, 10.0f, -9999},                            // -9999.5 truncated toward zero
        {10.6f, 1.01f, 94951},                           // 94950 when q keeps more than single precision
    };
    for (const Case& c : cases)
        EXPECT_EQ(ybd::ChangeValue(c.c0, c.cl), c.want) << c.c0 << " against " << c.cl;
}

TEST(BaseDataChange, MaxChangeIsTheRunningLargest) {
    // Earlier closes chosen so that nChange is 300, -100, 500, 200, 0, 600 for the last bar.
    const float c0 = 100.0f;
    // The second ratio is -0.0101 and not -0.01 because of the added half: -101 + 0.5 = -100.5
    // drops to -100, where -0.01 would end at -99.
    const double q[6] = {0.03, -0.0101, 0.05, 0.02, 0.0, 0.06};
    std::vector<float> closes(7);
    // Solves c0 / close - 1 = q for the earlier close, l bars back from bar 6. For l = 1 that is
    // 100 / 1.03, about 97.09, at index 5.
    for (int l = 1; l <= 6; ++l) closes[(size_t)(6 - l)] = (float)(c0 / (1.0 + q[l - 1]));
    closes[6] = c0;
    FakeChain chain(Closes(closes));
    int32_t change[6], maxChange[6];
    ybd::CalcChanges(&chain, 6, change, maxChange);
    // Element k compares the last bar with the one k + 1 bars earlier, so the ratios come back in
    // the order they were given.
    EXPECT_EQ(std::vector<int32_t>(change, change + 6), (std::vector<int32_t>{300, -100, 500, 200, 0, 600}));
    // Element k is the largest of the changes 0 to k: -100 leaves the 300 standing, 500 replaces
    // it, and 200 and 0 change nothing until 600.
    EXPECT_EQ(std::vector<int32_t>(maxChange, maxChange + 6), (std::vector<int32_t>{300, 300, 500, 500, 500, 600}));
    EXPECT_EQ(chain.outside, 0);
}

TEST(BaseDataChange, BarsWithoutEnoughEarlierBarsGetNoValueAndNothingIsReadOutside) {
    FakeChain chain(Closes({10.0f, 10.5f, 9.5f}));
    int32_t change[6], maxChange[6];
    // Bar 0 has no earlier bar, so both arrays must be filled with the marker instead of being
    // left as they were.
    ybd::CalcChanges(&chain, 0, change, maxChange);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(change[k], INT32_MIN);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(maxChange[k], INT32_MIN);
    // Bar 2 has two earlier bars: 9.5 against 10.5 and 9.5 against 10.0. The four elements beyond
    // them would need bars before the first.
    ybd::CalcChanges(&chain, 2, change, maxChange);
    EXPECT_EQ(change[0], ybd::ChangeValue(9.5f, 10.5f));
    EXPECT_EQ(change[1], -499);
    EXPECT_EQ(change[2], INT32_MIN);
    // The change against 10.5 is -951, so -499 is the larger. The missing elements cannot win,
    // since INT32_MIN is the smallest value an int32 can hold.
    EXPECT_EQ(maxChange[5], -499);  // the largest element that holds a value
    EXPECT_EQ(chain.outside, 0);
    EXPECT_EQ(chain.badFields, 0);
}

TEST(BaseDataChange, AnEarlierCloseOfZeroDoesNotHideTheOtherElements) {
    FakeChain chain(Closes({10.0f, 0.0f, 10.5f}));
    int32_t change[6], maxChange[6];
    // Bar 1 closes at 0 and cannot be divided by, while bar 0 at 10.0 still gives 10.5 / 10 - 1,
    // which is 500. The running maximum has no value at first and takes up the 500 at the next
    // element.
    ybd::CalcChanges(&chain, 2, change, maxChange);
    EXPECT_EQ(change[0], INT32_MIN);
    EXPECT_EQ(change[1], 500);
    EXPECT_EQ(maxChange[0], INT32_MIN);
    EXPECT_EQ(maxChange[1], 500);
}

// A trade for bar 0: buy at bar 1's open of 10.0 (limit 10.2); bars 2.. given as (high, close).
std::vector<Bar> Trade(float buyHigh, std::vector<std::pair<float, float>> later) {
    // The signal bar is j = 0 and the purchase is at bar 1's open. The first entry of later
    // becomes bar 2, so the sixth is bar j + 7, where a trade still open is sold.
    std::vector<Bar> bars{{20040101, 9.0f, 9.0f, 9.0f}, {20040102, 10.0f, buyHigh, 10.0f}};
    for (size_t i = 0; i < later.size(); ++i)
        bars.push_back({20040103u + (uint32_t)i, later[i].second, later[i].first, later[i].second});
    return bars;
}

TEST(BaseDataForwardReturn, SellsByTheRulesInSingleAndDoublePrecision) {
    // Kept as a float product, so the case with a high exactly at the limit compares with the same
    // rounded number.
    const float limit = 10.0f * 1.02f;
    const std::pair<float, float> flat{10.1f, 10.0f};  // below the limit, no early sell
    // An early sale needs two things: the top since buying has reached 10.2, and the close is
    // below a fifth of that top. With a top of 11 the fifth is 2.2, so a close of 2.0 sells and
    // gives 2 x 100 / 10 - 100 = -80, while 8.0 does not. The NaN case leaves the top at 10.1,
    // under the limit, so even a close of 1.0 is held.
    struct Case { const char* what; std::vector<Bar> bars; float want; } cases[] = {
        {"held to bar j + 7 at 10.5", Trade(10.1f, {flat, flat, flat, flat, flat, {10.6f, 10.5f}}), 5.0f},
        {"held to bar j + 7 at 9.0", Trade(10.1f, {flat, flat, flat, flat, flat, {10.1f, 9.0f}}), -10.0f},
        // -58.0 when computed in double or as c / buy x 100
        {"sold at 4.2 in single-precision steps", Trade(10.1f, {flat, flat, flat, flat, flat, {10.1f, 4.2f}}), -58.0000038f},
        {"bar j + 7 sells even on a high above the limit", Trade(10.1f, {flat, flat, flat, flat, flat, {50.0f, 9.0f}}), -10.0f},
        {"early sell: high 11 reached, close 2.0 below a fifth", Trade(10.1f, {flat, {11.0f, 2.0f}}), 2.0f * 100.0f / 10.0f - 100.0f},
        {"a close of 8.0 is not below a fifth of 11", Trade(10.1f, {flat, {11.0f, 8.0f}, flat, flat, flat, {10.1f, 9.0f}}), -10.0f},
        {"the buying bar's own high counts", Trade(10.5f, {{10.1f, 2.0f}}), 2.0f * 100.0f / 10.0f - 100.0f},
        {"the high since buying is kept", Trade(10.1f, {{11.0f, 10.0f}, {10.1f, 2.1f}}), 2.1f * 100.0f / 10.0f - 100.0f},
        {"a high exactly at the limit counts", Trade(10.1f, {{limit, 2.0f}}), 2.0f * 100.0f / 10.0f - 100.0f},
        {"0.2 compared in double: 10.5 x 0.2 > 2.1f", Trade(10.1f, {{10.5f, 2.1f}}), 2.1f * 100.0f / 10.0f - 100.0f},
        {"ends before any sell", Trade(10.1f, {flat, flat, flat}), -200.0f},
        {"a NaN high never becomes the top", Trade(10.1f, {{kNaN, 1.0f}, flat, flat, flat, flat, {10.1f, 9.0f}}), -10.0f},
    };
    for (Case& c : cases) {
        // A new series for each case, so the two fault counters start at zero.
        FakeChain chain(c.bars);
        // EXPECT_EQ compares floats exactly. A version that got -58.0 would fail the case that
        // wants -58.0000038f, the neighbouring float.
        EXPECT_EQ(ybd::CalcForwardReturn(&chain, 0), c.want) << c.what;
        EXPECT_EQ(chain.outside, 0) << c.what;
        EXPECT_EQ(chain.badFields, 0) << c.what;
    }
}

TEST(BaseDataForwardReturn, LastTwoBarsAndBadIndexesGetTheMarker) {
    FakeChain chain(Closes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // A trade needs a bar to buy at and one more to sell at. With ten bars, j = 8 would buy at bar
    // 9 and find no bar 10; 9 has no buying bar, and 10 and -1 are no bars. A true return on
    // positive prices stays above -100, so -200 cannot be mistaken for one.
    for (int j : {8, 9, 10, -1}) EXPECT_EQ(ybd::CalcForwardReturn(&chain, j), -200.0f) << j;
    // Bought at bar 3's open of 13 and sold at bar 9's close of 19, a gain of about 46 percent.
    EXPECT_NE(ybd::CalcForwardReturn(&chain, 2), -200.0f);  // j + 7 = 9 exists
    EXPECT_EQ(ybd::CalcForwardReturn(&chain, 3), -200.0f);  // rising: no early sell, j + 7 missing
    // The bad indexes count here too: -1 and 10 must be turned away before the series is asked.
    EXPECT_EQ(chain.outside, 0);
}

TEST(BaseDataCalendar, TakesDatesFrom20040101On) {
    FakeChain chain({{20031230, 1, 1, 1}, {20031231, 1, 1, 1}, {20040101, 1, 1, 1}, {20040105, 1, 1, 1}});
    CArray<SYBDBaseDateItem> calendar;
    // A leftover entry, to show that BuildCalendar replaces the contents; appending would make the
    // size 3.
    calendar.Add({19990101});  // emptied first
    ybd::BuildCalendar(&chain, calendar);
    ASSERT_EQ(calendar.GetSize(), 2);
    EXPECT_EQ(calendar[0].dwDate, 20040101u);
    EXPECT_EQ(calendar[1].dwDate, 20040105u);
}

TEST(BaseDataCalendar, ItemsNameOnlyTheirOwnDateAndTheCursorStopsAtTheEnd) {
    CArray<SYBDBaseDateItem> calendar;
    for (uint32_t d : {20040102u, 20040105u, 20040106u, 20040108u}) calendar.Add({d});
    // 20031231 before the start; 20040107 and 20040109 are not in the calendar.
    FakeChain chain({{20031231, 1, 1, 1}, {20040105, 2, 2, 2}, {20040107, 3, 3, 3}, {20040108, 4, 4, 4},
                     {20040109, 5, 5, 5}});
    CArray<ybd::BarValues> bars;
    ybd::ReadBars(&chain, bars);
    CArray<SYBDBaseGoodsItem> items;
    // A leftover item for the same purpose: with it kept, the size below would be 3 and the first
    // item not the one for 20040105.
    items.Add(SYBDBaseGoodsItem{});  // emptied first
    ybd::CollectItems(bars, calendar, items);
    // Five bars give two items: 20031231 lies before the calendar, 20040107 in a gap, 20040109
    // after its end. Each is dropped without taking the index of a neighbouring date.
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items[0].nDateIndex, 1);
    EXPECT_EQ(items[0].fClose, 2.0f);
    // The 2003 bar gets no item itself but stays in the price history: 2.0 against its 1.0 is a
    // rise of 100 percent, 10000.
    EXPECT_EQ(items[0].nChange[0], 10000);  // against the 2003 bar: earlier bars still count
    EXPECT_EQ(items[1].nDateIndex, 3);
    EXPECT_EQ(items[1].fClose, 4.0f);
    EXPECT_EQ(chain.outside, 0);

    // The cursor is passed by reference and keeps its place between calls, which works because the
    // bars' dates and the calendar both rise. A date after the last entry moves it to the size, 4,
    // and the second call must neither read nor step past that.
    int k = 0;
    EXPECT_EQ(ybd::MatchCalendar(calendar, k, 20040201), -1);
    EXPECT_EQ(k, 4);
    EXPECT_EQ(ybd::MatchCalendar(calendar, k, 20040201), -1);
    EXPECT_EQ(k, 4);
}

TEST(BaseDataCalendar, ItemsFromBarsReadOnceMatchTheRulesOverTheSeries) {
    // A walk with zero, NaN and equal closes, and trades that sell early, late and never.
    std::vector<Bar> walk;
    CArray<SYBDBaseDateItem> calendar;
    // A fixed seed gives the same walk on each run, so a failure at a given bar can be repeated.
    // The multiplication is on unsigned numbers, where overflow wraps in a defined way.
    uint32_t seed = 12345;
    float close = 10.0f;
    for (uint32_t i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float r = (float)((seed >> 8) % 1000) / 1000.0f;
        const float open = close * (0.98f + 0.04f * r);
        // The conditions apply in order: zero at bars 13, 110, 207 and 304, NaN at 7, 96, 185, 274
        // and 363, a repeated close where i % 7 is 3, else a step to between 0.7 and 1.3 times the
        // last close. After a zero the walk restarts from 10. A NaN does not count as zero and
        // carries on until the next zero bar, so bars 7 to 12 are NaN, as is the tail from 363.
        close = i % 97 == 13 ? 0.0f : i % 89 == 7 ? kNaN : i % 7 == 3 ? close : (close ? close : 10.0f) * (0.7f + 0.6f * r);
        // The dates run on past real days, up to 20040500. Matching needs only numbers that rise
        // and are equal in the series and the calendar.
        walk.push_back({20040101u + i, open, std::max(open, close) * (1.0f + 0.05f * r), close});
        calendar.Add({20040101u + i});
    }
    FakeChain chain(walk);
    CArray<ybd::BarValues> bars;
    ybd::ReadBars(&chain, bars);
    CArray<SYBDBaseGoodsItem> items;
    ybd::CollectItems(bars, calendar, items);
    // The calendar was built from the walk's own dates, so each bar has an item and item j belongs
    // to bar j.
    ASSERT_EQ(items.GetSize(), (int)walk.size());
    for (int j = 0; j < items.GetSize(); ++j) {
        SYBDBaseGoodsItem want{};
        want.nDateIndex = j;
        want.fClose = walk[(size_t)j].close;
        // The expected item is worked out straight from the series, while CollectItems used the
        // copy made by ReadBars. The two must agree at each bar.
        ybd::CalcChanges(&chain, j, want.nChange, want.nMaxChange);
        want.fForwardReturn = ybd::CalcForwardReturn(&chain, j);
        // Compares bytes because a NaN close would fail ==, even against itself.
        ASSERT_EQ(std::memcmp(&items[j], &want, sizeof want), 0) << "bar " << j;
    }
    EXPECT_EQ(chain.outside, 0);

    // Both ways share one template: a few items worked out by hand hold them to the rules themselves.
    const std::vector<Bar> hand = {{20040105, 8, 8, 8},     {20040106, 10, 10, 10}, {20040107, 10, 12, 12.5f},
                                   {20040108, 12.5f, 12.5f, 10}, {20040109, 10, 10, 2},  {20040110, 10, 10, 10},
                                   {20040111, 10, 10, 10},  {20040112, 10, 10, 10}, {20040113, 10, 10, 10},
                                   {20040114, 10, 15, 15}};
    FakeChain handChain(hand);
    CArray<SYBDBaseDateItem> handCalendar;
    for (const Bar& b : hand) handCalendar.Add({b.date});
    // The arrays still hold the 400 bars and items of the walk; the size of 10 checked below shows
    // that both were replaced.
    ybd::ReadBars(&handChain, bars);
    ybd::CollectItems(bars, handCalendar, items);
    ASSERT_EQ(items.GetSize(), 10);
    const int32_t no = INT32_MIN;
    struct Want { int j; float close; std::vector<int32_t> change, maxChange; float forward; } wants[] = {
        // no earlier bar; bought at 10, top 12.5 reached, sold at 2 below a fifth of it: 2 / 10 - 1
        {0, 8, {no, no, no, no, no, no}, {no, no, no, no, no, no}, -80},
        // 12.5 / 10 and 12.5 / 8; bought at 12.5, the limit 12.75 never reached, sold at bar j + 7 at 15
        {2, 12.5f, {2500, 5625, no, no, no, no}, {2500, 5625, 5625, 5625, 5625, 5625}, 20},
        // 10 / 12.5 - 1 is -0.19999999 in single precision: -1999.4999 truncated toward zero; no sell before the end
        {3, 10, {-1999, 0, 2500, no, no, no}, {-1999, 0, 2500, 2500, 2500, 2500}, -200},
        // 10 / 2 four bars back; the last bar but one cannot trade
        {8, 10, {0, 0, 0, 40000, 0, -1999}, {0, 0, 0, 40000, 40000, 40000}, -200},
    };
    for (const Want& w : wants) {
        const SYBDBaseGoodsItem& it = items[w.j];
        EXPECT_EQ(it.nDateIndex, w.j);
        EXPECT_EQ(it.fClose, w.close) << "bar " << w.j;
        EXPECT_EQ(std::vector<int32_t>(it.nChange, it.nChange + 6), w.change) << "bar " << w.j;
        EXPECT_EQ(std::vector<int32_t>(it.nMaxChange, it.nMaxChange + 6), w.maxChange) << "bar " << w.j;
        EXPECT_EQ(it.fForwardReturn, w.forward) << "bar " << w.j;
    }
}

class FakeGoods final : public IGoodsInfo {
public:
    FakeGoods(const char* code, int isIndex, const char* tag) : m_code(code), m_isIndex(isIndex) {
        // Takes the four characters in memory order without a terminator, as an integer. The same
        // tag is a different number on a machine with another byte order.
        std::memcpy(&m_tag, tag, 4);
    }
    uint32_t GetMarketTag() override { return m_tag; }
    // The short code is the full code after its four-character market prefix: SHHQ600000 gives
    // 600000.
    const char* GetCode() override { return m_code ? m_code + 4 : nullptr; }
    const char* GetName() override { return ""; }
    const char* GetFullCode() override { return m_code; }
    IKlineChain* GetDayKlineChain(int, int) override { return nullptr; }
    int IsIndex() override { return m_isIndex; }
    IKlineChain* GetKlineChain(int, int, int, int) override { return nullptr; }
private:
    const char* m_code;
    int m_isIndex;
    uint32_t m_tag = 0;
};

TEST(BaseDataHead, CodeIsZeroPaddedAndTheFlagComesFromIndexOrTag) {
    // The code field has 21 bytes, one of them for the terminator, so 20 characters are the most
    // that fit. BR010Z gets its flag from the tag BR01 although the index query answers 0;
    // SHHQ000001 gets it from the query.
    struct Case { const char* code; int isIndex; const char* tag; bool fits; int flag; } cases[] = {
        {"BR010Z", 0, "BR01", true, 1},
        {"SHHQ000001", 1, "SHHQ", true, 1},
        {"SHHQ600000", 0, "SHHQ", true, 0},
        {"SZHQ12345678901234567", 0, "SZHQ", false, 0},  // 21 bytes do not fit
        {"SZHQ1234567890123456", 0, "SZHQ", true, 0},   // 20 bytes do
        {nullptr, 0, "SZHQ", false, 0},
        {"", 0, "SZHQ", false, 0},  // the readers refuse a head without a code
    };
    for (const Case& c : cases) {
        FakeGoods goods(c.code, c.isIndex, c.tag);
        SYBDBaseGoodsHead head;
        // Filled with a pattern that is not zero, so the zeros checked below must have been
        // written by MakeGoodsHead.
        std::memset(&head, 0x55, sizeof head);
        ASSERT_EQ(ybd::MakeGoodsHead(&goods, head), c.fits) << (c.code ? c.code : "null");
        // A refused head has no promised contents, so the checks end there.
        if (!c.fits) continue;
        const size_t n = std::strlen(c.code);
        EXPECT_EQ(std::memcmp(head.szCode, c.code, n), 0);
        // The rest of the field must be zero and not just the terminator, since the reader reports
        // stray bytes after it. For BR010Z that means bytes 6 to 20.
        for (size_t b = n; b < sizeof head.szCode; ++b) EXPECT_EQ(head.szCode[b], 0) << c.code << " byte " << b;
        // The cast hands over a copy. The head is packed, with the flag at offset 21, and gtest
        // takes its arguments by reference, which an unaligned field cannot provide.
        EXPECT_EQ((int)head.nIndexFlag, c.flag) << c.code;
        EXPECT_EQ((int)head.nItemCount, 0);
    }
}

// ---- the security list and the whole file, over a fake host ----

// A security whose series the test counts out and back in.
class FakeSecurity final : public IGoodsInfo {
public:
    FakeSecurity(std::string code, int isIndex, std::vector<Bar> bars, bool hasSeries = true)
        : m_code(std::move(code)), m_isIndex(isIndex), m_bars(std::move(bars)), m_hasSeries(hasSeries) {}
    // Read from the first four characters, so a code passed to this class needs at least that
    // many.
    uint32_t GetMarketTag() override { uint32_t t; std::memcpy(&t, m_code.data(), 4); return t; }
    const char* GetCode() override { return m_code.c_str() + 4; }
    const char* GetName() override { return ""; }
    const char* GetFullCode() override { return m_code.c_str(); }
    IKlineChain* GetDayKlineChain(int lower, int upper) override {
        // The range 0 to -1 is the one the calendar and the writer are expected to ask for;
        // another one fails the test from inside the fake.
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, -1);
        if (delayUs) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        if (!m_hasSeries) return nullptr;
        // Counted only once a series really goes out. A security without one stays at 0 handed out
        // and 0 released.
        ++handedOut;
        return new Chain(this);
    }
    int IsIndex() override { return m_isIndex; }
    IKlineChain* GetKlineChain(int, int, int, int) override { return nullptr; }
    int handedOut = 0, released = 0;
    int delayUs = 0;  // a slow host: each fetch waits this long

private:
    // Each fetch makes a new object with its own copy of the bars, so two series of one security
    // can be out together, as when it stands on both boards.
    class Chain final : public FakeChain {
    public:
        explicit Chain(FakeSecurity* owner) : FakeChain(owner->m_bars), m_owner(owner) {}
        // The count comes first because m_owner goes with the object. A series released twice or
        // read afterwards would touch freed memory, and one not released leaves the counts
        // unequal.
        void Release() override { ++m_owner->released; delete this; }
    private:
        FakeSecurity* m_owner;
    };
    std::string m_code;
    int m_isIndex;
    std::vector<Bar> m_bars;
    bool m_hasSeries;
};

class FakeBoard final : public IBoard {
public:
    // The vector is copied, not moved, because the same call also reads its size and the order in
    // which arguments are evaluated is not fixed.
    explicit FakeBoard(std::vector<IGoodsInfo*> members) : FakeBoard(members, (int)members.size()) {}
    // The count can be set apart from the members, so a host that answers a negative count can be
    // played.
    FakeBoard(std::vector<IGoodsInfo*> members, int count) : m_members(std::move(members)), m_count(count) {}
    int GetGoodsList(IMarketGroup* pGroup, IGoodsInfo*** pppGoods) override {
        EXPECT_EQ(pGroup, nullptr);
        // GoodsListHold::Ask clears the pointer before the call, so a host that writes nothing
        // leaves null and not an old list.
        EXPECT_EQ(*pppGoods, nullptr);  // set to null before the call
        ++lists;
        *pppGoods = m_members.empty() ? nullptr : m_members.data();
        return m_count;
    }
    void FreeGoodsList(IGoodsInfo** ppGoods) override {
        // The list lent out is the vector's own storage. The same pointer must come back, or null
        // from a board without members.
        EXPECT_EQ(ppGoods, m_members.empty() ? nullptr : m_members.data());
        ++frees;
    }
    int lists = 0, frees = 0;
private:
    std::vector<IGoodsInfo*> m_members;
    int m_count;
};

// Plays both directories, so the tests pass the same object twice; each argument converts to its
// own base and table.
class FakeHost : public IGoodsDirectory, public IBoardDirectory {
public:
    IGoodsInfo* FindGoods(const char* pszFullCode) override {
        for (FakeSecurity* g : goods) if (!std::strcmp(g->GetFullCode(), pszFullCode)) return g;
        return nullptr;
    }
    // A board left unset comes back as null, which is how the tests play a host that does not have
    // it.
    IBoard* FindBoard(const char* pszPath) override {
        if (!std::strcmp(pszPath, ybd::kBoardA)) return boardA;
        if (!std::strcmp(pszPath, ybd::kBoardB)) return boardB;
        return nullptr;
    }
    void GetBoardName(IBoard*, char*) override {}
    std::vector<FakeSecurity*> goods;  // what FindGoods knows
    FakeBoard* boardA = nullptr;
    FakeBoard* boardB = nullptr;
};

std::vector<std::string> Codes(const CArray<SYBDBaseGoodsHead>& heads) {
    std::vector<std::string> codes;
    // Reading szCode as a string relies on the terminator, which MakeGoodsHead provides by
    // refusing codes of 21 bytes or more.
    for (int i = 0; i < heads.GetSize(); ++i) codes.push_back(heads[i].szCode);
    return codes;
}

TEST(BaseDataList, FixedEntriesThenBothBoardsWithDuplicatesKept) {
    FakeSecurity br("BR010Z", 0, {}), sh("SHHQ000001", 1, {}), a("SHHQ600000", 0, {}), b("SZHQ000002", 0, {});
    // The index security is also a member of the first board, and SZHQ000002 is on both boards.
    // Each repeat must appear again in the wanted lists.
    FakeBoard boardA({&a, &b, &sh}), boardB({&b}), empty({}), negative({&a}, INT32_MIN);
    // The order is fixed: BR010Z, SHHQ000001, then the first board's members and the second's. An
    // entry the host lacks is left out and the rest move up, and a count of zero or below adds
    // nothing.
    struct Case {
        const char* what;
        std::vector<FakeSecurity*> found;
        FakeBoard *a, *b;
        std::vector<std::string> want;
    } cases[] = {
        {"all there", {&br, &sh}, &boardA, &boardB,
         {"BR010Z", "SHHQ000001", "SHHQ600000", "SZHQ000002", "SHHQ000001", "SZHQ000002"}},
        {"no BR010Z", {&sh}, &boardA, &boardB, {"SHHQ000001", "SHHQ600000", "SZHQ000002", "SHHQ000001", "SZHQ000002"}},
        {"neither fixed entry", {}, &boardA, &boardB, {"SHHQ600000", "SZHQ000002", "SHHQ000001", "SZHQ000002"}},
        {"first board missing", {&br, &sh}, nullptr, &boardB, {"BR010Z", "SHHQ000001", "SZHQ000002"}},
        {"empty boards", {&br}, &empty, &empty, {"BR010Z"}},
        {"a negative count", {&br}, &negative, &boardB, {"BR010Z", "SZHQ000002"}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.goods = c.found;
        host.boardA = c.a, host.boardB = c.b;
        // The boards are shared by the cases while the host is new each time, so their counters
        // have to be set back.
        for (FakeBoard* board : {&boardA, &boardB, &empty, &negative}) board->lists = board->frees = 0;
        CArray<IGoodsInfo*> goods;
        CArray<SYBDBaseGoodsHead> heads;
        ybd::BuildGoodsList(&host, &host, goods, heads);
        EXPECT_EQ(Codes(heads), c.want) << c.what;
        ASSERT_EQ(goods.GetSize(), heads.GetSize()) << c.what;
        // The two arrays run in parallel: the security at index i must be the one whose head
        // stands at i.
        for (int i = 0; i < goods.GetSize(); ++i) EXPECT_STREQ(goods[i]->GetFullCode(), heads[i].szCode) << c.what;
        for (FakeBoard* board : {&boardA, &boardB, &empty, &negative})
            EXPECT_EQ(board->frees, board->lists) << c.what << ": every list handed back, an empty one too";
    }
}

// Bytes in memory, written where the sink stands; a write can be made to fail, or to be lost while it
// answers success (a sink that drops a block on the way).
class MemorySink final : public ybd::CopyingSink {
public:
    bool Write(const void* pData, size_t nCount) override {
        if (delayUs) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        // The index of this write, counted even when it then fails or is lost, so failAt and
        // loseAt count from 0 over all attempts.
        const int write = writes++;
        if (write == failAt) return false;
        // Neither the bytes nor the position change, so later blocks land too early and the total
        // falls short by this block.
        if (write == loseAt) return true;
        // Grows only past the present end. Rewriting the heads at offset 12 therefore replaces
        // bytes in place and keeps what follows.
        if (bytes.size() < pos + nCount) bytes.resize(pos + nCount);
        bytes.replace(pos, nCount, (const char*)pData, nCount);
        pos += nCount;
        return true;
    }
    bool SeekTo(uint64_t nOffset) override { ++seeks; pos = (size_t)nOffset; return true; }
    bool Finish() override {
        ++finishes;
        // Remembers how many writes came before, so a test can tell a Finish at the end from one
        // with writes still to come.
        writesBeforeFinish = writes;
        return true;
    }
    uint64_t Length() override { return bytes.size(); }
    std::string bytes;
    size_t pos = 0;
    // An index is never negative, so -1 means no write fails or is lost.
    int writes = 0, seeks = 0, failAt = -1, loseAt = -1;
    int finishes = 0, writesBeforeFinish = -1;
    int delayUs = 0;  // a slow disk: each write waits this long
};

std::vector<Bar> Days(std::vector<uint32_t> dates) {
    std::vector<Bar> bars;
    for (size_t i = 0; i < dates.size(); ++i) {
        // Closes climb by 1 from 10.0, which makes changes easy to work out: the second bar
        // against the first is 11 / 10, or 1000.
        const float c = 10.0f + (float)i;
        bars.push_back({dates[i], c, c + 0.5f, c});
    }
    return bars;
}

// Five securities for the ways a head gets its count: only 2004 bars, some bars before 2004, no
// series, nothing from 2004, and one security on both boards.
struct SmallHost {
    FakeSecurity br{"BR010Z", 0, Days({20040102, 20040105})};
    FakeSecurity sh{"SHHQ000001", 1, Days({20031231, 20040101, 20040102, 20040105})};
    FakeSecurity none{"SHHQ600001", 0, {}, false};  // no series at all
    FakeSecurity old{"SHHQ600002", 0, Days({20031230, 20031231})};
    FakeSecurity two{"SZHQ000002", 0, Days({20040101, 20040105})};
    FakeBoard a{{&none, &old, &two}}, b{{&two}};
    FakeHost host;
    SmallHost() {
        // The host points at members of this same object, so a SmallHost must stay where it was
        // made; a copy would still point into the first one.
        host.goods = {&br, &sh, &none, &old, &two};
        host.boardA = &a, host.boardB = &b;
    }
    void ExpectAllReleased() {
        for (FakeSecurity* g : host.goods) EXPECT_EQ(g->released, g->handedOut) << g->GetFullCode();
    }
};

TEST(BaseDataWrite, TheFileReadsBackWithTheFormulaSizeAndTheCountsRewrittenAtOffset12) {
    SmallHost h;
    CArray<SYBDBaseDateItem> calendar;
    // The dates come from SHHQ000001, whose 2003 bar is left out: 20040101, 20040102 and 20040105,
    // at indexes 0 to 2.
    ASSERT_TRUE(ybd::BuildBenchmarkCalendar(&h.host, calendar));
    MemorySink sink;
    ASSERT_TRUE(ybd::WriteBaseData(&h.host, &h.host, calendar, sink));
    h.ExpectAllReleased();
    EXPECT_EQ(sink.writes, 3 + 4 + 1);  // header, heads, calendar; one per security with items (4); heads again
    // The one seek goes back to offset 12, just behind the file header, to write the heads again
    // with the counts now known.
    EXPECT_EQ(sink.seeks, 1);
    // Finish is the flush of the file that replaces the old one: once, after every write.
    EXPECT_EQ(sink.finishes, 1);
    EXPECT_EQ(sink.writesBeforeFinish, sink.writes);

    std::istringstream in(sink.bytes);
    ybd::BaseDataFile file;
    std::string error;
    ASSERT_TRUE(ybd::ReadBaseDataFile(in, file, error)) << error;
    ybd::Violations v;
    // Runs after ReadBaseDataFile, which fills the tables this check works from; the items
    // themselves are read from the stream.
    ybd::CheckBaseDataFile(in, file, v);
    EXPECT_EQ(v.total, 0u) << (v.shown.empty() ? "" : v.shown[0]);
    // Two heads stay at 0: one security has no series and the other no bar from 2004. They keep
    // their place in the list, and the rest add up to 9 items.
    const int counts[] = {2, 3, 0, 0, 2, 2};
    const char* codes[] = {"BR010Z", "SHHQ000001", "SHHQ600001", "SHHQ600002", "SZHQ000002", "SZHQ000002"};
    ASSERT_EQ(file.heads.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(file.heads[i].szCode, codes[i]);
        EXPECT_EQ((int)file.heads[i].nItemCount, counts[i]) << codes[i];
    }
    EXPECT_EQ((int)file.heads[0].nIndexFlag, 1);  // the BR01 tag
    EXPECT_EQ((int)file.heads[1].nIndexFlag, 1);  // the index query
    EXPECT_EQ((int)file.heads[4].nIndexFlag, 0);
    // Header, six heads, three dates and nine items: 12 + 174 + 12 + 540 = 738 bytes.
    EXPECT_EQ(sink.bytes.size(), 12u + 29 * 6 + 4 * 3 + 60 * 9);

    std::vector<std::vector<int32_t>> dateIndexes(6);
    std::vector<std::vector<SYBDBaseGoodsItem>> items(6);
    ASSERT_TRUE(ybd::ForEachItem(in, file, [&](size_t head, int32_t, const SYBDBaseGoodsItem& item) {
        dateIndexes[head].push_back(item.nDateIndex);
        items[head].push_back(item);
    }));
    // BR010Z has no bar on the first calendar day, so its items start at index 1. The indexes name
    // dates and not the order of the items.
    EXPECT_EQ(dateIndexes[0], (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(dateIndexes[1], (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(dateIndexes[4], (std::vector<int32_t>{0, 2}));
    // The security on both boards is written twice, and both times its items must come out the
    // same.
    EXPECT_EQ(std::memcmp(items[4].data(), items[5].data(), 2 * sizeof(SYBDBaseGoodsItem)), 0);
    EXPECT_EQ(items[1][0].nChange[0], ybd::ChangeValue(11.0f, 10.0f));  // against the 2003 bar
}

TEST(BaseDataWrite, AFailedWriteStopsAndLeavesTheCountsAtZero) {
    // Write 0 is the header, 1 the heads, 2 the calendar, and 3 to 6 the four blocks of items.
    for (int failAt : {0, 1, 2, 3, 4, 6}) {
        SmallHost h;
        CArray<SYBDBaseDateItem> calendar;
        ASSERT_TRUE(ybd::BuildBenchmarkCalendar(&h.host, calendar));
        MemorySink sink;
        sink.failAt = failAt;
        EXPECT_FALSE(ybd::WriteBaseData(&h.host, &h.host, calendar, sink)) << failAt;
        h.ExpectAllReleased();
        EXPECT_EQ(sink.writes, failAt + 1) << "nothing is written after the failed write";
        if (failAt < 2) continue;  // the heads were never written
        for (int i = 0; i < 6; ++i) {
            int32_t count;
            // Skips the 12-byte header, i heads of 29 bytes, and the 21-byte code and 4-byte flag
            // of this one. The count is copied out because that address need not be a multiple of
            // 4.
            std::memcpy(&count, sink.bytes.data() + 12 + 29 * i + 25, 4);
            // The counts stay 0 until the final rewrite, so a file cut short can be told from a
            // finished one: the reader reports counts of 0 with item bytes behind them.
            EXPECT_EQ(count, 0) << failAt << " head " << i;
        }
    }
}

// Many securities, with the host or the disk the slower side: every security's items land in order,
// none lost or formed twice, and a write that fails midway still ends the run with every series back.
TEST(BaseDataWrite, ManySecuritiesLandInOrderWhicheverSideIsSlower) {
    std::vector<uint32_t> days;
    for (uint32_t d = 0; d < 28; ++d) days.push_back(20040101 + d);
    struct Market {
        // Held through pointers, so the addresses given to the board and the host stay good while
        // the vector grows.
        std::vector<std::unique_ptr<FakeSecurity>> owned;
        FakeBoard board{{}};
        FakeHost host;
        std::vector<int> counts;  // items each head should get, in order
    };
    const auto make = [&](Market& m, int hostDelayUs) {
        std::vector<IGoodsInfo*> members;
        m.owned.push_back(std::make_unique<FakeSecurity>("SHHQ000001", 1, Days(days)));
        m.counts = {28};  // the benchmark; BR010Z is missing
        for (int k = 0; k < 45; ++k) {
            // Steps through the lengths out of order: 0, 7, 14, 21, 28, then 6. Only k = 0 and k =
            // 29 have no bars, so empty securities also stand between full ones.
            const size_t n = (size_t)(k * 7 % 29);  // 0 to 28 bars, some with none
            char code[16];
            std::snprintf(code, sizeof code, "SZHQ%06d", k);
            m.owned.push_back(std::make_unique<FakeSecurity>(code, 0, Days({days.begin(), days.begin() + n})));
            members.push_back(m.owned.back().get());
            m.counts.push_back((int)n);
        }
        for (auto& g : m.owned) g->delayUs = hostDelayUs, m.host.goods.push_back(g.get());
        // Replaced once the members are known. The address taken on the next line stays right
        // because the Market is passed by reference and not moved; the second board stays unset.
        m.board = FakeBoard(members);
        m.host.boardA = &m.board;
    };
    const struct {
        const char* what;
        int hostDelayUs, diskDelayUs, failAt;
    } cases[] = {
        {"no side slower", 0, 0, -1},
        {"a slow host", 300, 0, -1},
        {"a slow disk", 0, 300, -1},
        {"a slow disk and a write failing midway", 0, 300, 20},
    };
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Market m;
        make(m, c.hostDelayUs);
        CArray<SYBDBaseDateItem> calendar;
        ASSERT_TRUE(ybd::BuildBenchmarkCalendar(&m.host, calendar));
        MemorySink sink;
        sink.delayUs = c.diskDelayUs;
        sink.failAt = c.failAt;
        const bool written = ybd::WriteBaseData(&m.host, &m.host, calendar, sink);
        // Checked before the cases part, so it also covers series already fetched when the write
        // failed.
        for (auto& g : m.owned) EXPECT_EQ(g->released, g->handedOut) << g->GetFullCode();
        if (c.failAt >= 0) {
            EXPECT_FALSE(written);
            EXPECT_EQ(sink.writes, c.failAt + 1) << "nothing is written after the failed write";
            continue;
        }
        ASSERT_TRUE(written);
        std::istringstream in(sink.bytes);
        ybd::BaseDataFile file;
        std::string error;
        ASSERT_TRUE(ybd::ReadBaseDataFile(in, file, error)) << error;
        ASSERT_EQ(file.heads.size(), m.counts.size());
        for (size_t i = 0; i < m.counts.size(); ++i) EXPECT_EQ((int)file.heads[i].nItemCount, m.counts[i]) << "head " << i;
        ASSERT_TRUE(ybd::ForEachItem(in, file, [&](size_t head, int32_t index, const SYBDBaseGoodsItem& item) {
            // Each security's bars are the first n calendar days, so an item's place in its block
            // equals its date index. Lost, repeated or swapped items break that.
            EXPECT_EQ((int32_t)item.nDateIndex, index) << "head " << head << ": the items of another security";
        }));
        // The first finished case sets the bytes that the later ones must match.
        if (first.empty()) first = sink.bytes;
        EXPECT_TRUE(sink.bytes == first) << "the bytes depend on which side waited";
    }
}

// The readers' rules are kept as the file is formed, and a file that would break them is refused: a
// calendar that does not rise before any byte or series, bytes that do not add up to the counts at the end.
TEST(BaseDataWrite, RefusesAFileItsReadersWouldReject) {
    const std::vector<uint32_t> rising = {20040101, 20040102, 20040105};
    // Losing write 1 drops the six heads, 174 bytes. Losing write 4 drops the three items of
    // SHHQ000001, 180 bytes, though its count still says 3.
    struct Case { const char* what; std::vector<uint32_t> calendar; int loseAt; } cases[] = {
        {"dates falling", {20040105, 20040102, 20040101}, -1},
        {"a date twice", {20040101, 20040102, 20040102, 20040105}, -1},
        {"a date before 2004", {20031231, 20040101, 20040102}, -1},
        {"the heads lost on the way", rising, 1},
        {"a security's items lost on the way", rising, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallHost h;
        CArray<SYBDBaseDateItem> calendar;
        for (uint32_t d : c.calendar) calendar.Add({d});
        MemorySink sink;
        sink.loseAt = c.loseAt;
        EXPECT_FALSE(ybd::WriteBaseData(&h.host, &h.host, calendar, sink));
        h.ExpectAllReleased();
        if (c.loseAt < 0) {
            EXPECT_EQ(sink.writes, 0);
            // The calendar is made by hand here, so the writer is the only one that could have
            // asked for a series, and it must refuse before that.
            for (FakeSecurity* g : h.host.goods) EXPECT_EQ(g->handedOut, 0) << g->GetFullCode();
            continue;
        }
        // What the sink holds is what the refusal keeps from the user: the readers reject it.
        std::istringstream in(sink.bytes);
        ybd::BaseDataFile file;
        std::string error;
        ybd::Violations v;
        // A file can be turned away in two ways: the tables cannot be read and error says why, or
        // they can and the check finds violations.
        if (ybd::ReadBaseDataFile(in, file, error)) ybd::CheckBaseDataFile(in, file, v);
        EXPECT_TRUE(!error.empty() || v.total > 0) << "the readers accept it";
    }

    // The host's benchmark with its dates falling: a calendar is made, and refused.
    SmallHost h;
    // Assigned in place, so the host's pointer to this member now finds the new bars.
    h.sh = FakeSecurity("SHHQ000001", 1, Days({20040105, 20040102, 20040101}));
    CArray<SYBDBaseDateItem> calendar;
    // Building the calendar takes the dates as they come and succeeds; the order is checked by
    // WriteBaseData.
    ASSERT_TRUE(ybd::BuildBenchmarkCalendar(&h.host, calendar));
    MemorySink sink;
    EXPECT_FALSE(ybd::WriteBaseData(&h.host, &h.host, calendar, sink));
    EXPECT_EQ(sink.writes, 0);
    h.ExpectAllReleased();
}

TEST(BaseDataWrite, NoBenchmarkOrNoBarFrom2004MeansNoCalendar) {
    // Three hosts without a usable benchmark: one does not know it, one has only bars before 2004,
    // one gives no series. A null directory is the fourth case.
    FakeSecurity old("SHHQ000001", 1, Days({20031230, 20031231}));
    FakeSecurity noSeries("SHHQ000001", 1, {}, false);
    FakeHost none, tooOld, without;
    tooOld.goods = {&old};
    without.goods = {&noSeries};
    CArray<SYBDBaseDateItem> calendar;
    EXPECT_FALSE(ybd::BuildBenchmarkCalendar(&none, calendar));
    EXPECT_FALSE(ybd::BuildBenchmarkCalendar(&tooOld, calendar));
    // The series was fetched before its bars proved too old, and must be given back although no
    // calendar came of it.
    EXPECT_EQ(old.released, old.handedOut);
    EXPECT_FALSE(ybd::BuildBenchmarkCalendar(&without, calendar));
    EXPECT_FALSE(ybd::BuildBenchmarkCalendar(nullptr, calendar));
}

// ---- the reader ----

// Bytes of a file: two heads (the second with two items), a three-day calendar.
struct FileBytes {
    SYBDBaseFileHead header{{'B', 'D', 'B', 'Y'}, 3, 2};
    // A head is the code, the index flag and the item count. The two items belong to the second
    // head, as the first has none.
    SYBDBaseGoodsHead heads[2] = {{"BR010Z", 1, 0}, {"SHHQ000001", 1, 2}};
    SYBDBaseDateItem calendar[3] = {{20040101}, {20040102}, {20040105}};
    // The second item closes at 10.5 against 10.0, a change of 500. With no value further back,
    // the running maximum stays 500 through all six elements.
    SYBDBaseGoodsItem items[2] = {
        {0, 10.0f, -200.0f, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
         {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
        {2, 10.5f, -200.0f, {500, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
         {500, 500, 500, 500, 500, 500}},
    };
    std::string extra;
    // The structs go out as raw memory, so this gives a valid file only while they are packed to
    // the file's own layout. The items come last, as the reader takes the rest of the file to be
    // items.
    std::string Bytes() const {
        std::string s;
        s.append((const char*)&header, sizeof header).append((const char*)heads, sizeof heads);
        s.append((const char*)calendar, sizeof calendar).append((const char*)items, sizeof items);
        return s + extra;
    }
};

std::string Info(const std::string& bytes, int64_t& violations) {
    std::istringstream in(bytes);
    std::ostringstream out;
    std::string error;
    violations = ybd::WriteInfo(in, out, error);
    // A negative result means the file was refused and the report is not used; otherwise it is the
    // number of violations in a file that could be read.
    return violations < 0 ? "error: " + error : out.str();
}

TEST(BaseDataReader, AWellFormedFileHasNoViolationsAndDumpsItsItems) {
    FileBytes f;
    int64_t violations;
    const std::string info = Info(f.Bytes(), violations);
    EXPECT_EQ(violations, 0) << info;
    EXPECT_NE(info.find("size: 202 bytes\n"), std::string::npos) << info;  // 12 + 58 + 12 + 120
    EXPECT_NE(info.find("dates: 3 (20040101 .. 20040105)\ngoods: 2\nitems: 2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("head 1: SHHQ000001 index 1 items 2\n"), std::string::npos) << info;

    std::istringstream in(f.Bytes());
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(ybd::WriteDump(in, out, "SHHQ000001", error)) << error;
    std::istringstream lines(out.str());
    std::string header, first, second, rest;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    // Exactly the header and two rows. The asserts before it use the lines already read, and a
    // third row would mean an item of another head.
    EXPECT_FALSE(std::getline(lines, rest));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the later column names free.
    EXPECT_EQ(header.rfind("head,code,item,date_index,date,close,forward_return,change_1,", 0), 0u);
    // A change without a value is written as the plain number -2147483648, not as an empty column.
    // The date is looked up through the item's index into the calendar.
    EXPECT_EQ(first, "1,SHHQ000001,0,0,2004-01-01,10,-200,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,"
                     "-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648");
    EXPECT_EQ(second, "1,SHHQ000001,1,2,2004-01-05,10.5,-200,500,-2147483648,-2147483648,-2147483648,-2147483648,"
                      "-2147483648,500,500,500,500,500,500");

    std::istringstream in2(f.Bytes());
    std::ostringstream none;
    // The code is in the file but has no items, which is no error: the dump succeeds with its
    // header line alone.
    ASSERT_TRUE(ybd::WriteDump(in2, none, "BR010Z", error));
    const std::string dumped = none.str();
    EXPECT_EQ(std::count(dumped.begin(), dumped.end(), '\n'), 1);  // the header only
}

TEST(BaseDataReader, NamesEachViolation) {
    // Each case damages one field of a good file and names a part of the message it must cause.
    // The lambdas capture nothing, so they fit a plain function pointer. A count of 3 asks for 202
    // + 60 = 262 bytes, while a count of 0 leaves 120 bytes that no head accounts for.
    struct Case { const char* what; void (*damage)(FileBytes&); const char* named; } cases[] = {
        {"flag", [](FileBytes& f) { f.heads[0].nIndexFlag = 2; }, "head 0 (BR010Z): index flag 2 is neither 0 nor 1"},
        {"padding", [](FileBytes& f) { f.heads[0].szCode[15] = 'Q'; }, "head 0 (BR010Z): bytes after the code's terminator"},
        {"terminator", [](FileBytes& f) { std::memset(f.heads[0].szCode, 'A', 21); }, "code has no terminator"},
        {"early date", [](FileBytes& f) { f.calendar[0].dwDate = 20031231; }, "date 0: 20031231 is below 20040101"},
        {"date order", [](FileBytes& f) { f.calendar[2].dwDate = 20040102; }, "date 2: 20040102 does not rise after 20040102"},
        {"unfinished", [](FileBytes& f) { f.heads[1].nItemCount = 0; }, "every item count is 0 but 120 bytes follow"},
        {"extra bytes", [](FileBytes& f) { f.extra = "x"; }, "add up to 2 items (120 bytes) but 121 bytes follow"},
        {"count too high", [](FileBytes& f) { f.heads[1].nItemCount = 3; }, "truncated: 262 bytes expected, 202 found"},
        {"index range", [](FileBytes& f) { f.items[1].nDateIndex = 3; }, "head 1 (SHHQ000001) item 1: date index 3 outside 0..2"},
        {"index order", [](FileBytes& f) { f.items[1].nDateIndex = 0; }, "item 1: date index 0 does not rise after 0"},
        {"max change", [](FileBytes& f) { f.items[1].nMaxChange[2] = 400; }, "item 1: nMaxChange[2] is 400, the largest of nChange[0..2] is 500"},
    };
    for (const Case& c : cases) {
        FileBytes f;
        c.damage(f);
        int64_t violations;
        const std::string info = Info(f.Bytes(), violations);
        // At least one, since a single damaged field may break more than one rule. Missing item
        // bytes are a violation in a file that can still be read, unlike missing tables, which
        // make it refused.
        EXPECT_GE(violations, 1) << c.what << "\n" << info;
        EXPECT_NE(info.find(c.named), std::string::npos) << c.what << "\n" << info;
    }
}

TEST(BaseDataReader, RefusesFilesOfAnotherKindOrTooShortForTheirTables) {
    FileBytes f;
    int64_t violations;
    EXPECT_EQ(Info(f.Bytes().substr(0, 11), violations), "error: truncated: 12 bytes expected, 11 found");
    // Three bytes are too few to judge the magic, so the length is reported. With four bytes a
    // wrong magic is named first, although BDBQ is also shorter than a header.
    EXPECT_EQ(Info("BDB", violations), "error: truncated: 12 bytes expected, 3 found");
    EXPECT_EQ(Info("", violations), "error: truncated: 12 bytes expected, 0 found");
    EXPECT_EQ(Info("BDBQ", violations), "error: not a base data file: magic \"BDBQ\", expected \"BDBY\"");
    // The literal is split because a hex escape takes as many hex digits as follow, and the E
    // would be read as part of it. The message must show the unprintable byte as an escape.
    EXPECT_EQ(Info("\x7f" "ELF\2\1", violations), "error: not a base data file: magic \"\\x7fELF\", expected \"BDBY\"");
    f.header.nGoodsCount = 0x7FFFFFFF;  // must fail before allocating for it
    // The sum needs 64 bits: 12 + 29 x 2147483647 + 3 x 4 = 62277025787.
    EXPECT_EQ(Info(f.Bytes(), violations), "error: truncated: 62277025787 bytes expected, 202 found");
    f.header.nGoodsCount = -1;
    // A negative count must be caught before it enters the size sum, where it would make the file
    // look long enough.
    EXPECT_EQ(Info(f.Bytes(), violations).rfind("error: header: negative count", 0), 0u);
}
}  // namespace
