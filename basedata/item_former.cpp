#include "basedata/item_former.h"

#include <cstdint>
#include <system_error>

namespace ybd {

ItemFormer::ItemFormer(const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink)
    : m_calendar(calendar), m_sink(sink) {
    for (SeriesArrays& slot : m_slots) m_free.push_back(&slot);
    try {
        m_thread = std::thread(&ItemFormer::Work, this);
    } catch (const std::system_error&) {  // no thread: Hand forms in line
    }
}

ItemFormer::~ItemFormer() {
    {
        std::lock_guard<CSlimLock> hold(m_lock);
        m_bEnd = true;
        m_jobs.clear();
    }
    m_workCame.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

SeriesArrays* ItemFormer::Next() {
    std::unique_lock<CSlimLock> hold(m_lock);
    m_slotFreed.wait(hold, [this] { return !m_free.empty() || m_bFailed; });
    if (m_bFailed) return nullptr;
    SeriesArrays* p = m_free.back();
    m_free.pop_back();
    return p;
}

void ItemFormer::Hand(SeriesArrays* pArrays, int32_t* pCount) {
    const Job job{pArrays, pCount};
    if (!m_thread.joinable()) {
        const bool bFormed = Form(job);
        std::lock_guard<CSlimLock> hold(m_lock);
        m_bFailed = m_bFailed || !bFormed;
        m_free.push_back(pArrays);
        return;
    }
    {
        std::lock_guard<CSlimLock> hold(m_lock);
        m_jobs.push_back(job);
    }
    m_workCame.notify_one();
}

bool ItemFormer::Finish() {
    std::unique_lock<CSlimLock> hold(m_lock);
    m_slotFreed.wait(hold, [this] { return (int)m_free.size() == kSlots || m_bFailed; });
    return !m_bFailed;
}

bool ItemFormer::Form(const Job& job) {
    const SeriesArrays& series = *job.pArrays;
    *job.pCount = 0;
    if (series.Count() == 0) return true;
    // A 32-bit size_t holds the room of at most 71 M items: a longer series is a failure, not a wrap.
    if ((size_t)series.Count() > SIZE_MAX / sizeof(SYBDBaseGoodsItem)) return false;
    try {
        auto* pItems = (SYBDBaseGoodsItem*)m_sink.Room(sizeof(SYBDBaseGoodsItem) * (size_t)series.Count());
        if (!pItems) return false;
        const int count = FormItems(series, m_calendar, pItems);
        if (count > 0 && !m_sink.Put(sizeof(SYBDBaseGoodsItem) * (size_t)count)) return false;
        *job.pCount = count;
        return true;
    } catch (...) {  // out of memory in a sink's block: a failure like a failed write
        return false;
    }
}

void ItemFormer::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<CSlimLock> hold(m_lock);
            m_workCame.wait(hold, [this] { return !m_jobs.empty() || m_bEnd; });
            if (m_jobs.empty()) return;
            job = m_jobs.front();
            m_jobs.pop_front();
            if (m_bFailed) {  // after a failure nothing more reaches the sink
                m_free.push_back(job.pArrays);
                m_slotFreed.notify_all();
                continue;
            }
        }
        const bool bFormed = Form(job);
        {
            std::lock_guard<CSlimLock> hold(m_lock);
            m_bFailed = m_bFailed || !bFormed;
            m_free.push_back(job.pArrays);
        }
        m_slotFreed.notify_all();
    }
}

}  // namespace ybd
