// One K-line series handed to the plug-in: owned by the caller until Release.
#pragma once
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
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

// Counted by the host so a series or goods list that never comes back shows at exit.
struct HandOutCounters {
    std::atomic<uint64_t> seriesOut{0}, seriesReleased{0};
    std::atomic<uint64_t> listsOut{0}, listsFreed{0};
    std::atomic<uint64_t> seriesBytes{0};  // of the series out and not released
};

#pragma pack(push, 4)
// A bar as a series keeps it: the fields already rounded to float, the close kept in double for indicators.
struct SeriesBar {
    SeriesBar() {}  // left unset: buffers are sized and then filled, by conversion or by a read
    SeriesBar(const Bar& b)
        : close(b.close), date(b.date), time(b.time), open((float)b.open), high((float)b.high), low((float)b.low),
          volume((float)b.volume), amount((float)b.amount) {}
    double close;
    uint32_t date, time;
    float open, high, low, volume, amount;
};
#pragma pack(pop)
static_assert(sizeof(SeriesBar) == 36, "series bars stay compact");

// Computed ids with a slot of their own, read without a lock once built; later ids go through the map.
const int kValueSlots = 32;

// What the series of one market share: the catalogue, the counters, the store that keeps what was made
// once, and the buffers released series give back.
struct SeriesHome {
    IndicatorCatalog& catalog;
    HandOutCounters& counters;
    HostStore store;  // what was made from bars not held in memory
    BufferPool<SeriesBar> bars;
    BufferPool<float> figures;
    // Throws as the host does when an answer cannot be made for want of memory (never a made-up 0.0).
    std::function<void()> outOfMemory;
    SeriesHome(IndicatorCatalog& c, HandOutCounters& n) : catalog(c), counters(n) {}
};

// A row's answers read the header at the object's start and the bar's record.
class KlineSeries final : public IKlineChain {
public:
    // Counts itself as handed out. With a `storeKey`, figures of computed ids are looked for in the home's
    // store under the key and the id first, and kept there once computed: a series fetched again reads
    // them back (for bars the host does not hold; a small write costs more than computing held ones).
    // Its buffers come from the home's pools and go back there on Release.
    KlineSeries(BarRange bars, SeriesHome& home, std::string storeKey);
    // The same over bars already made (read back from the store).
    KlineSeries(std::vector<SeriesBar> bars, SeriesHome& home, std::string storeKey);
    KlineSeries(const KlineSeries&) = delete;
    KlineSeries& operator=(const KlineSeries&) = delete;

    int GetCount() override;
    uint32_t GetDate(int nIndex) override;
    uint32_t GetTime(int nIndex) override;
    float GetValue(int nIndex, int nId) override;
    void Release() override;
    int FindDate(uint32_t nDay) override;

    size_t Bytes() const { return m_bytes; }
    const std::vector<SeriesBar>& Bars() const { return m_bars; }

private:
    ~KlineSeries() = default;
    bool InRange(int i) const { return (unsigned)i < m_count; }
    // The values of a computed id, built on first use (the worker and the dialog may both ask); null
    // for an id the catalogue never handed out.
    const float* Values(int id, bool& bOutOfMemory);
    void Index();  // the day table and the byte count, once the bars are in place

    // Read by every answer.
    unsigned m_count = 0;
    const SeriesBar* m_bar = nullptr;
    // FindDate's table: 32 slots a month from m_firstMonth on, each the day's last bar or -1. Null when
    // the dates span too many months to be worth one; a search answers then.
    const int32_t* m_dayTable = nullptr;
    int32_t m_firstMonth = 0, m_months = 0;
    std::atomic<const float*> m_slots[kValueSlots] = {};

    std::vector<SeriesBar> m_bars;
    std::vector<int32_t> m_dayTableStore;
    SeriesHome& m_home;
    std::string m_storeKey;
    std::mutex m_lock;                          // guards building the values
    std::map<int, std::vector<float>> m_values;
    size_t m_bytes = 0;
};

}  // namespace market
