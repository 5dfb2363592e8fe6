#include "host/core/series.h"

#include <algorithm>

namespace market {

namespace {
const int64_t kMaxTableMonths = 12 * 200;

int64_t MonthOf(uint32_t date) { return (int64_t)(date / 10000) * 12 + date / 100 % 100 - 1; }
}  // namespace

KlineSeries::KlineSeries(BarRange bars, SeriesHome& home, std::string storeKey)
    : m_bars(home.bars.Take()), m_home(home), m_storeKey(std::move(storeKey)) {
    m_bars.assign(bars.begin, bars.end);
    Index();
}

KlineSeries::KlineSeries(std::vector<SeriesBar> bars, SeriesHome& home, std::string storeKey)
    : m_bars(std::move(bars)), m_home(home), m_storeKey(std::move(storeKey)) {
    Index();
}

void KlineSeries::Index() {
    m_home.bars.MakeRoom();  // so that Release can give the bars back without allocating
    m_count = (unsigned)m_bars.size();
    m_bar = m_bars.data();
    if (m_count > 0) {
        const int64_t first = MonthOf(m_bars.front().date), months = MonthOf(m_bars.back().date) - first + 1;
        if (months <= kMaxTableMonths) {
            m_dayTableStore.assign((size_t)months * 32, -1);
            uint32_t day = 0;
            int32_t* slot = nullptr;
            for (unsigned i = 0; i < m_count; ++i) {  // ascending: the day's last bar stays
                const uint32_t d = m_bars[i].date;
                if (d != day) day = d, slot = &m_dayTableStore[(size_t)(MonthOf(d) - first) * 32 + d % 100];
                *slot = (int32_t)i;
            }
            m_dayTable = m_dayTableStore.data();
            m_firstMonth = (int32_t)first, m_months = (int32_t)months;
        }
    }
    m_bytes = sizeof(*this) + m_bars.capacity() * sizeof(SeriesBar) +
              m_dayTableStore.capacity() * sizeof(int32_t);
    m_home.counters.seriesOut++;
    m_home.counters.seriesBytes += m_bytes;
}

int KlineSeries::GetCount() { return (int)m_count; }

uint32_t KlineSeries::GetDate(int i) { return InRange(i) ? m_bar[i].date : 0; }

uint32_t KlineSeries::GetTime(int i) { return InRange(i) ? m_bar[i].time : 0; }

float KlineSeries::GetValue(int i, int id) {
    if (!InRange(i)) return 0.0f;
    const SeriesBar& b = m_bar[i];
    switch (id) {
    case kValueOpen: return b.open;
    case kValueHigh: return b.high;
    case kValueLow: return b.low;
    case kValueClose: return (float)b.close;
    case kValueVolume: return b.volume;
    case kValueAmount: return b.amount;
    default: break;
    }
    const unsigned slot = (unsigned)id - (unsigned)kFirstComputedId;
    const float* values = slot < (unsigned)kValueSlots ? m_slots[slot].load(std::memory_order_acquire) : nullptr;
    if (!values) {
        bool bOutOfMemory = false;
        values = Values(id, bOutOfMemory);
        if (bOutOfMemory && m_home.outOfMemory) m_home.outOfMemory();  // nothing of ours lives here to unwind
    }
    return values ? values[i] : 0.0f;
}

const float* KlineSeries::Values(int id, bool& bOutOfMemory) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(id);
    if (it == m_values.end()) {
        Indicator ind;
        if (id < kFirstComputedId || !m_home.catalog.Lookup(id, ind)) return nullptr;
        try {
            const bool kept = !m_storeKey.empty();
            const std::string key = kept ? m_storeKey + std::to_string(id) : std::string();
            std::vector<float> figures = m_home.figures.Take();
            if (!kept || !m_home.store.Get(key, figures) || figures.size() != m_count) {
                std::vector<double> closes(m_count);
                for (size_t j = 0; j < m_count; ++j) closes[j] = m_bars[j].close;
                figures = ComputeIndicator(closes, ind);
                if (kept) m_home.store.Put(key, figures);
            }
            m_home.figures.MakeRoom();  // so that Release can give the figures back without allocating
            it = m_values.emplace(id, std::move(figures)).first;
        } catch (...) {
            bOutOfMemory = true;
            return nullptr;
        }
        const size_t added = it->second.size() * sizeof(float);
        m_bytes += added;
        m_home.counters.seriesBytes += added;
        const unsigned slot = (unsigned)(id - kFirstComputedId);
        // The vector never changes again, so its data may be read without the lock from now on.
        if (slot < (unsigned)kValueSlots) m_slots[slot].store(it->second.data(), std::memory_order_release);
    }
    return it->second.data();
}

void KlineSeries::Release() {
    m_home.counters.seriesBytes -= m_bytes;
    m_home.counters.seriesReleased++;
    m_home.bars.Give(std::move(m_bars));
    for (auto& v : m_values) m_home.figures.Give(std::move(v.second));
    delete this;
}

int KlineSeries::FindDate(uint32_t day) {
    // The day's last bar: for intraday periods the caller walks back to the first.
    if (m_dayTable) {
        const uint32_t m = day / 100 % 100, d = day % 100;
        const int64_t month = MonthOf(day) - m_firstMonth;
        if (m < 1 || m > 12 || d > 31 || month < 0 || month >= m_months) return -1;
        return m_dayTable[(size_t)month * 32 + d];
    }
    auto past = std::upper_bound(m_bars.begin(), m_bars.end(), day,
                                 [](uint32_t v, const SeriesBar& b) { return v < b.date; });
    if (past == m_bars.begin() || (past - 1)->date != day) return -1;
    return (int)(past - m_bars.begin() - 1);
}

}  // namespace market
