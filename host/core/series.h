// One K-line series handed to the plug-in: owned by the caller until Release.
#pragma once
#include <atomic>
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
    double close;
    uint32_t date, time;
    float open, high, low, volume, amount;
};
#pragma pack(pop)
static_assert(sizeof(SeriesBar) == 36, "series bars stay compact");

// Computed ids with a slot of their own, read without a lock once built; later ids go through the map.
const int kValueSlots = 32;

// A row's answers read the header at the object's start and the bar's record.
class KlineSeries final : public IKlineChain {
public:
    // Counts itself as handed out. Figures of computed ids are looked for in `store` under
    // `storeKey` and the id first, and kept there once computed: a series fetched again reads them back.
    // The bars' buffer comes from `pool` and goes back there on Release.
    KlineSeries(BarRange bars, IndicatorCatalog& catalog, HandOutCounters& counters, HostStore* store = nullptr,
                std::string storeKey = std::string(), BufferPool<SeriesBar>* pool = nullptr);
    KlineSeries(const KlineSeries&) = delete;
    KlineSeries& operator=(const KlineSeries&) = delete;

    int GetCount() override;
    uint32_t GetDate(int nIndex) override;
    uint32_t GetTime(int nIndex) override;
    float GetValue(int nIndex, int nId) override;
    void Release() override;
    int FindDate(uint32_t nDay) override;

    size_t Bytes() const { return m_bytes; }

private:
    ~KlineSeries() = default;
    bool InRange(int i) const { return (unsigned)i < m_count; }
    // The values of a computed id, built on first use (the worker and the dialog may both ask); null
    // for an id the catalogue never handed out.
    const float* Values(int id);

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
    IndicatorCatalog& m_catalog;
    HandOutCounters& m_counters;
    HostStore* m_store;
    std::string m_storeKey;
    BufferPool<SeriesBar>* m_pool;
    std::mutex m_lock;                          // guards building the values
    std::map<int, std::vector<float>> m_values;
    size_t m_bytes = 0;
};

}  // namespace market
