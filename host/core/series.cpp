#include "host/core/series.h"

#include <algorithm>

namespace market {

namespace {
const int64_t kMaxTableMonths = 12 * 200;

int64_t MonthOf(uint32_t date) { return (int64_t)(date / 10000) * 12 + date / 100 % 100 - 1; }

std::vector<double> ClosesOf(BarRange bars) {
    std::vector<double> closes(bars.size());
    for (size_t j = 0; j < closes.size(); ++j) closes[j] = bars.begin[j].close;
    return closes;
}

// The figures over the closes of the origin's bars, as the source keeps them (or as the caller made them
// from it: `made`); empty when those are not the `count` bars the series holds (a source does not change,
// so never in practice). Throws when memory runs out.
std::vector<float> Compute(const BarSource* source, const SeriesOrigin& origin, unsigned count,
                           const Indicator& ind, BarRange made) {
    std::vector<Bar> storage;
    if (!made.size() &&
        (!source || !BuildPeriod(*source, origin.security, origin.type, origin.parameter, origin.lower,
                                 origin.upper, storage, made)))
        return {};
    if (made.size() != count) return {};
    return ComputeIndicator(ClosesOf(made), ind);
}
}  // namespace

void DayTable::Build(const SeriesBar* bars, unsigned count) {
    slots.clear();
    if (count == 0) return;
    const int64_t first = MonthOf(bars[0].date), span = MonthOf(bars[count - 1].date) - first + 1;
    if (span > kMaxTableMonths) return;
    slots.assign((size_t)span * 32, -1);
    uint32_t day = 0;
    int32_t* slot = nullptr;
    for (unsigned i = 0; i < count; ++i) {  // ascending: the day's last bar stays
        const uint32_t d = bars[i].date;
        if (d != day) day = d, slot = &slots[(size_t)(MonthOf(d) - first) * 32 + d % 100];
        *slot = (int32_t)i;
    }
    firstMonth = (int32_t)first, months = (int32_t)span;
}

int DayTable::Find(uint32_t day) const {
    const uint32_t m = day / 100 % 100, d = day % 100;
    const int64_t month = MonthOf(day) - firstMonth;
    if (m < 1 || m > 12 || d > 31 || month < 0 || month >= months) return -1;
    return slots[(size_t)month * 32 + d];
}

size_t DayTableBytes(uint32_t first, uint32_t last) {
    const int64_t span = MonthOf(last) - MonthOf(first) + 1;
    return span > kMaxTableMonths ? 0 : (size_t)span * 32 * sizeof(int32_t);
}

float* FigureArena::Allocate(size_t count) {
    const size_t kChunk = 1u << 20;  // floats: 4 MiB, a year of one-minute bars of some sixteen securities
    std::lock_guard<std::mutex> hold(m_lock);
    const bool bOwnBlock = count > kChunk / 4;  // a long series: no chunk is left mostly empty for it
    if (bOwnBlock || count > m_room) {
        m_chunks.reserve(m_chunks.size() + 1);  // before the block, which would leak if this threw
        m_chunks.emplace_back(new float[bOwnBlock ? count : kChunk]);
        if (bOwnBlock) return m_chunks.back().get();
        m_free = m_chunks.back().get(), m_room = kChunk;
    }
    float* figures = m_free;
    m_free += count, m_room -= count;
    return figures;
}

const float* FigureCache::Get(int id, const BarSource* source, const SeriesOrigin& origin, unsigned count,
                              IndicatorCatalog& catalog, FigureArena& arena, bool& bOutOfMemory, BarRange made) {
    const unsigned slot = (unsigned)id - (unsigned)kFirstComputedId;
    if (slot < (unsigned)kValueSlots)
        if (const float* ready = m_slots[slot].load(std::memory_order_acquire)) return ready;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(id);
    if (it == m_values.end()) {
        Indicator ind;
        if (id < kFirstComputedId || !catalog.Lookup(id, ind)) return nullptr;
        try {
            const std::vector<float> figures = Compute(source, origin, count, ind, made);
            if (figures.size() != count) return nullptr;
            float* kept = arena.Allocate(figures.size());
            std::copy(figures.begin(), figures.end(), kept);
            it = m_values.emplace(id, kept).first;
        } catch (...) {
            bOutOfMemory = true;
            return nullptr;
        }
        // The figures never change again, so they may be read without the lock from now on.
        if (slot < (unsigned)kValueSlots) m_slots[slot].store(it->second, std::memory_order_release);
    }
    return it->second;
}

HeldSeries::HeldSeries(BarRange bars, const SeriesOrigin& origin) : m_bars(bars.begin, bars.end), m_origin(origin) {
    m_table.Build(m_bars.data(), (unsigned)m_bars.size());
}

KlineSeries::KlineSeries(BarRange bars, const SeriesOrigin& origin, SeriesHome& home, std::string storeKey)
    : m_bars(home.bars.Take()), m_origin(origin), m_home(home), m_storeKey(std::move(storeKey)) {
    m_bars.assign(bars.begin, bars.end);
    // Bars the host does not hold would have to be made again for their closes: kept while at hand.
    if (!m_storeKey.empty()) m_closes = ClosesOf(bars);
    Index();
}

KlineSeries::KlineSeries(std::vector<SeriesBar> bars, const SeriesOrigin& origin, SeriesHome& home,
                         std::string storeKey)
    : m_bars(std::move(bars)), m_origin(origin), m_home(home), m_storeKey(std::move(storeKey)) {
    Index();
}

KlineSeries::KlineSeries(HeldSeries& held, size_t first, size_t count, const SeriesOrigin& origin,
                         SeriesHome& home)
    : m_count((unsigned)count), m_bar(held.Bars().data() + first), m_first((int)first), m_origin(origin),
      m_held(&held), m_home(home) {
    if (!held.Table().slots.empty()) m_table = &held.Table();
    m_bytes = sizeof(*this) + count * sizeof(SeriesBar) +
              (count ? DayTableBytes(m_bar[0].date, m_bar[count - 1].date) : 0);
    HandOut();
}

void KlineSeries::Index() {
    m_home.bars.MakeRoom();  // so that Release can give the bars back without allocating
    m_count = (unsigned)m_bars.size();
    m_bar = m_bars.data();
    m_ownTable.Build(m_bar, m_count);
    if (!m_ownTable.slots.empty()) m_table = &m_ownTable;
    m_bytes = sizeof(*this) + m_bars.capacity() * sizeof(SeriesBar) + m_closes.capacity() * sizeof(double) +
              m_ownTable.slots.capacity() * sizeof(int32_t);
    HandOut();
}

void KlineSeries::HandOut() {
    CallStamps& stamps = m_home.counters.stamps;
    if (stamps.firstBoard.load(std::memory_order_relaxed) != 0) CallStamps::First(stamps.firstSeriesAfterBoard);
    m_home.counters.seriesOut++;
    m_home.counters.seriesBytes += m_bytes;
}

int KlineSeries::GetCount() { return (int)m_count; }

uint32_t KlineSeries::GetDate(int i) { return InRange(i) ? m_bar[i].date : 0; }

uint32_t KlineSeries::GetTime(int i) { return InRange(i) ? m_bar[i].time : 0; }

// A leaf without a frame for the fields: the base data writer asks three answers of every bar of the
// market. Computed ids take GetValue's arguments, so it jumps there.
float KlineSeries::GetValue(int i, int id) {
    if (!InRange(i)) return 0.0f;
    if ((unsigned)id < (unsigned)kFirstComputedId) return m_bar[i].value[id];
    return Computed(i, id);
}

float KlineSeries::Computed(int i, int id) {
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
    if (it != m_values.end()) return it->second;
    const float* values = nullptr;
    try {
        if (m_held && m_first == 0) {
            // Every figure looks back only: a run from the first bar has the whole series' figures in front.
            values = m_held->Figures(id, m_home.source, m_home.catalog, m_home.heldFigures, bOutOfMemory);
        } else {
            Indicator ind;
            if (id < kFirstComputedId || !m_home.catalog.Lookup(id, ind)) return nullptr;
            const bool kept = !m_storeKey.empty();
            const std::string key = kept ? m_storeKey + std::to_string(id) : std::string();
            std::vector<float> figures = m_home.figures.Take();
            if (!kept || !m_home.store.Get(key, figures) || figures.size() != m_count) {
                figures = m_closes.empty() ? Compute(m_home.source, m_origin, m_count, ind, BarRange())
                                           : ComputeIndicator(m_closes, ind);
                if (figures.size() != m_count) return nullptr;
                if (kept) m_home.store.Put(key, figures);
            }
            m_home.figures.MakeRoom();  // so that Release can give the figures back without allocating
            m_own.push_back(std::move(figures));
            values = m_own.back().data();
        }
        if (!values) return nullptr;
        m_values.emplace(id, values);
    } catch (...) {
        bOutOfMemory = true;
        return nullptr;
    }
    const size_t added = (size_t)m_count * sizeof(float);
    m_bytes += added;
    m_home.counters.seriesBytes += added;
    const unsigned slot = (unsigned)(id - kFirstComputedId);
    // The figures never change again, so they may be read without the lock from now on.
    if (slot < (unsigned)kValueSlots) m_slots[slot].store(values, std::memory_order_release);
    return values;
}

void KlineSeries::Release() {
    m_home.counters.seriesBytes -= m_bytes;
    m_home.counters.seriesReleased++;
    m_home.counters.stamps.lastRelease.store(CallStamps::Now(), std::memory_order_relaxed);
    m_home.bars.Give(std::move(m_bars));
    for (auto& v : m_own) m_home.figures.Give(std::move(v));
    delete this;
}

int KlineSeries::FindDate(uint32_t day) {
    // The day's last bar: for intraday periods the caller walks back to the first.
    if (m_table) {
        const int k = m_table->Find(day) - m_first;
        return (unsigned)k < m_count ? k : -1;
    }
    const SeriesBar* end = m_bar + m_count;
    const SeriesBar* past =
        std::upper_bound(m_bar, end, day, [](uint32_t v, const SeriesBar& b) { return v < b.date; });
    if (past == m_bar || (past - 1)->date != day) return -1;
    return (int)(past - m_bar - 1);
}

}  // namespace market
