#include "host/core/series.h"

#include <algorithm>

namespace market {

KlineSeries::KlineSeries(BarRange bars, IndicatorCatalog& catalog, HandOutCounters& counters)
    : m_catalog(catalog), m_counters(counters) {
    m_bars.reserve(bars.size());
    for (const Bar* p = bars.begin; p != bars.end; ++p) {
        const Bar& b = *p;
        m_bars.push_back({b.close, b.date, b.time, (float)b.open, (float)b.high, (float)b.low, (float)b.volume,
                          (float)b.amount});
    }
    m_bytes = sizeof(*this) + m_bars.capacity() * sizeof(SeriesBar);
    m_counters.seriesOut++;
    m_counters.seriesBytes += m_bytes;
}

int KlineSeries::GetCount() { return (int)m_bars.size(); }

uint32_t KlineSeries::GetDate(int i) { return InRange(i) ? m_bars[(size_t)i].date : 0; }

uint32_t KlineSeries::GetTime(int i) { return InRange(i) ? m_bars[(size_t)i].time : 0; }

float KlineSeries::GetValue(int i, int id) {
    if (!InRange(i)) return 0.0f;
    const SeriesBar& b = m_bars[(size_t)i];
    switch (id) {
    case kValueOpen: return b.open;
    case kValueHigh: return b.high;
    case kValueLow: return b.low;
    case kValueClose: return (float)b.close;
    case kValueVolume: return b.volume;
    case kValueAmount: return b.amount;
    default: break;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(id);
    if (it == m_values.end()) {
        // Built on first use: the worker and the dialog may both ask.
        Indicator ind;
        if (!m_catalog.Lookup(id, ind)) return 0.0f;
        try {
            std::vector<double> closes(m_bars.size());
            for (size_t j = 0; j < m_bars.size(); ++j) closes[j] = m_bars[j].close;
            it = m_values.emplace(id, ComputeIndicator(closes, ind)).first;
        } catch (...) {  // out of memory: no exception leaves the host, the value is unknown
            return 0.0f;
        }
        const size_t added = it->second.size() * sizeof(float);
        m_bytes += added;
        m_counters.seriesBytes += added;
    }
    return it->second[(size_t)i];
}

void KlineSeries::Release() {
    m_counters.seriesBytes -= m_bytes;
    m_counters.seriesReleased++;
    delete this;
}

int KlineSeries::FindDate(uint32_t day) {
    // The day's last bar: for intraday periods the caller walks back to the first.
    auto past = std::upper_bound(m_bars.begin(), m_bars.end(), day,
                                 [](uint32_t d, const SeriesBar& b) { return d < b.date; });
    if (past == m_bars.begin() || (past - 1)->date != day) return -1;
    return (int)(past - m_bars.begin() - 1);
}

}  // namespace market
