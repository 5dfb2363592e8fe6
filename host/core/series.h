// One K-line series handed to the plug-in: owned by the caller until Release.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/buffer_pool.h"
#include "host/core/host_store.h"
#include "host/core/indicators.h"
#include "host/core/market_data.h"
#include "host/core/periods.h"
#include "sdk/sdk.h"

namespace market {

// When a command's calls came, for --time's phases (steady_clock ticks; 0: not yet): the first board
// asked for, the first series handed out after it, the last series given back.
struct CallStamps {
    static int64_t Now() { return (int64_t)std::chrono::steady_clock::now().time_since_epoch().count(); }
    static void First(std::atomic<int64_t>& stamp) {
        int64_t none = 0;
        if (stamp.load(std::memory_order_relaxed) == 0) stamp.compare_exchange_strong(none, Now());
    }
    std::atomic<int64_t> firstBoard{0}, firstSeriesAfterBoard{0}, lastRelease{0};
};

// Counted by the host so a series or goods list that never comes back shows at exit.
struct HandOutCounters {
    std::atomic<uint64_t> seriesOut{0}, seriesReleased{0};
    std::atomic<uint64_t> listsOut{0}, listsFreed{0};
    std::atomic<uint64_t> seriesBytes{0};  // of the series out and not released
    CallStamps stamps;
};

// A bar as a series keeps it: every value rounded to the float it is answered with, laid out by id so
// that an answer is one load (the base data writer asks three of every bar of the market). The
// figures of computed ids need the closes in double: they are read again from the bars the series
// was made of (its origin).
struct SeriesBar {
    SeriesBar() {}  // left unset: buffers are sized and then filled, by conversion or by a read
    SeriesBar(const Bar& b)
        : date(b.date), time(b.time),
          value{(float)b.open, (float)b.high, (float)b.low, (float)b.close, (float)b.volume, (float)b.amount} {}
    uint32_t date, time;
    float value[kValueAmount + 1];
};
static_assert(sizeof(SeriesBar) == 32 && kValueOpen == 0 && kValueAmount + 1 == kFirstComputedId,
              "two series bars a cache line; the field ids index `value`");

// Which bars of the source a series was cut from, as BuildPeriod takes them.
struct SeriesOrigin {
    size_t security = 0;
    int type = 0, parameter = 0, lower = 0, upper = 0;
};

// Computed ids with a slot of their own, read without a lock once built; later ids go through the map.
const int kValueSlots = 32;

// FindDate's table: 32 slots a month from firstMonth on, each the day's last bar or -1. Empty when the
// dates span too many months to be worth one; a search answers then.
struct DayTable {
    std::vector<int32_t> slots;
    int32_t firstMonth = 0, months = 0;
    void Build(const SeriesBar* bars, unsigned count);
    // The day's last bar, -1 when the day has none; only when `slots` is not empty.
    int Find(uint32_t day) const;
};
// What the table of bars from `first` to `last` (dates) takes.
size_t DayTableBytes(uint32_t first, uint32_t last);

// The figures of every held series, packed one after the other in the order they are first asked for.
// A run that reads one bar of each security in turn then reads neighbouring figures, a few pages a
// day, where figures spread over the heap cost it a page (and a TLB miss) per security and id.
// Never gives back: held figures stay with the market.
class FigureArena {
public:
    float* Allocate(size_t count);  // throws std::bad_alloc

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<float[]>> m_chunks;
    float* m_free = nullptr;
    size_t m_room = 0;  // floats left at m_free
};

// The figures of computed ids over one run of bars, each built once on first use (by any thread) and
// unchanged after that. Out of memory while building, `bOutOfMemory` is set and the answer is null.
class FigureCache {
public:
    // Null for an id the catalogue never handed out. The figures are `count` long, over the closes of
    // `origin` in `source` (`made` when the caller has made those bars already), kept in `arena`.
    const float* Get(int id, const BarSource* source, const SeriesOrigin& origin, unsigned count,
                     IndicatorCatalog& catalog, FigureArena& arena, bool& bOutOfMemory, BarRange made = {});

private:
    std::atomic<const float*> m_slots[kValueSlots] = {};
    std::mutex m_lock;
    std::map<int, const float*> m_values;
};

// With --preload: one whole series made once in the layout it is served in, kept for the run; a fetch
// hands out a view of a run of it, so nothing is copied per fetch and nothing a later fetch needs goes
// away on Release.
class HeldSeries {
public:
    HeldSeries(BarRange bars, const SeriesOrigin& origin);  // throws when memory runs out
    HeldSeries(const HeldSeries&) = delete;
    HeldSeries& operator=(const HeldSeries&) = delete;
    const std::vector<SeriesBar>& Bars() const { return m_bars; }
    const DayTable& Table() const { return m_table; }
    // The figures of a computed id over every bar, as FigureCache::Get answers.
    const float* Figures(int id, const BarSource* source, IndicatorCatalog& catalog, FigureArena& arena,
                         bool& bOutOfMemory, BarRange made = {}) {
        return m_figures.Get(id, source, m_origin, (unsigned)m_bars.size(), catalog, arena, bOutOfMemory, made);
    }

private:
    std::vector<SeriesBar> m_bars;
    SeriesOrigin m_origin;
    DayTable m_table;
    FigureCache m_figures;  // over every bar: a view from the first bar reads its own from the front
};

// What the series of one market share: the catalogue, the counters, the store that keeps what was made
// once, and the buffers released series give back.
struct SeriesHome {
    const BarSource* source;  // what every series was made of and its figures are computed from
    IndicatorCatalog& catalog;
    HandOutCounters& counters;
    HostStore store;  // what was made from bars not held in memory
    BufferPool<SeriesBar> bars;
    BufferPool<float> figures;
    FigureArena heldFigures;
    // Throws as the host does when an answer cannot be made for want of memory (never a made-up 0.0).
    std::function<void()> outOfMemory;
    SeriesHome(const BarSource* s, IndicatorCatalog& c, HandOutCounters& n) : source(s), catalog(c), counters(n) {}
};

// A row's answers read the header at the object's start and the bar's record. The header starts a
// cache line: a run reads the headers of 3,000 series a day, and one that straddles two lines costs a
// second miss on each (a tenth of the daily export's run).
class alignas(64) KlineSeries final : public IKlineChain {
public:
    // Counts itself as handed out. With a `storeKey`, figures of computed ids are looked for in the home's
    // store under the key and the id first, and kept there once computed: a series fetched again reads
    // them back (for bars the host does not hold; a small write costs more than computing held ones).
    // Its buffers come from the home's pools and go back there on Release.
    // `origin` says which bars they are.
    KlineSeries(BarRange bars, const SeriesOrigin& origin, SeriesHome& home, std::string storeKey);
    // The same over bars already made (read back from the store).
    KlineSeries(std::vector<SeriesBar> bars, const SeriesOrigin& origin, SeriesHome& home, std::string storeKey);
    // A view of `count` bars of `held` from `first` on, the bars `origin` cuts from it; owns nothing of the
    // held series.
    KlineSeries(HeldSeries& held, size_t first, size_t count, const SeriesOrigin& origin, SeriesHome& home);
    KlineSeries(const KlineSeries&) = delete;
    KlineSeries& operator=(const KlineSeries&) = delete;

    int GetCount() override;
    uint32_t GetDate(int nIndex) override;
    uint32_t GetTime(int nIndex) override;
    float GetValue(int nIndex, int nId) override;
    void Release() override;
    int FindDate(uint32_t nDay) override;

    // What the series holds for its caller; a view counts what a series of its own would hold, so the
    // host's memory figure grows with the series a caller keeps either way.
    size_t Bytes() const { return m_bytes; }
    const std::vector<SeriesBar>& Bars() const { return m_bars; }

private:
    ~KlineSeries() = default;
    bool InRange(int i) const { return (unsigned)i < m_count; }
    // GetValue's answer for a computed id (i in range), which needs a frame: kept apart so that the
    // fields' answer is a leaf.
    __attribute__((noinline)) float Computed(int i, int id);
    // The values of a computed id, built on first use (the worker and the dialog may both ask); null
    // for an id the catalogue never handed out.
    const float* Values(int id, bool& bOutOfMemory);
    void Index();     // the day table, once the bars are in place
    void HandOut();   // the byte count and the counters

    // Read by every answer.
    unsigned m_count = 0;
    const SeriesBar* m_bar = nullptr;
    const DayTable* m_table = nullptr;  // null: a search answers FindDate
    int m_first = 0;                    // of the table's bars, where this series starts
    std::atomic<const float*> m_slots[kValueSlots] = {};

    std::vector<SeriesBar> m_bars;  // empty for a view
    SeriesOrigin m_origin;
    std::vector<double> m_closes;   // of bars the host does not hold (made with a store key); else empty
    DayTable m_ownTable;
    HeldSeries* m_held = nullptr;   // a view's; its figures serve a view from the first bar
    SeriesHome& m_home;
    std::string m_storeKey;
    std::mutex m_lock;                      // guards building the values
    std::map<int, const float*> m_values;   // every computed id asked for: its own figures or the held's
    std::vector<std::vector<float>> m_own;  // the figures this series made itself
    size_t m_bytes = 0;
};

}  // namespace market
