#include "basedata/item_former.h"

#include <cstdint>

namespace ybd {

ItemFormer::ItemFormer(const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink, StartThread start)
    : m_calendar(calendar), m_sink(sink) {
    for (SeriesArrays& slot : m_slots) m_free.push_back(&slot);
    try {
        m_thread.reset(start(Run, this));
    } catch (...) {  // no thread, for whatever reason the start gives: Hand forms in line
    }
}

ItemFormer::~ItemFormer() {
    {
        std::lock_guard<CSlimLock> hold(m_lock);
        m_bEnd = true;
        m_jobs.clear();
    }
    m_workCame.notify_one();
    m_thread.reset();  // waits for the thread to end
}

SeriesArrays* ItemFormer::Next() {
    std::unique_lock<CSlimLock> hold(m_lock);
    if (m_free.empty() && !m_bFailed) {
        m_nWantFree = kBatch;
        m_slotFreed.wait(hold, [this] { return CallerWakes(); });
        m_nWantFree = 0;
    }
    if (m_bFailed) return nullptr;
    SeriesArrays* p = m_free.back();
    m_free.pop_back();
    return p;
}

void ItemFormer::Hand(SeriesArrays* pArrays, int32_t* pCount) {
    const Job job{pArrays, pCount};
    if (!m_thread) {
        const bool bFormed = Form(job);
        std::lock_guard<CSlimLock> hold(m_lock);
        m_bFailed = m_bFailed || !bFormed;
        m_free.push_back(pArrays);
        return;
    }
    bool bWake;
    {
        std::lock_guard<CSlimLock> hold(m_lock);
        m_jobs.push_back(job);
        bWake = m_bFormerWaits && (int)m_jobs.size() >= kBatch;
    }
    if (bWake) m_workCame.notify_one();
}

bool ItemFormer::Finish() {
    std::unique_lock<CSlimLock> hold(m_lock);
    m_bFinishing = true;  // the former takes what is left, however little
    if (m_bFormerWaits && !m_jobs.empty()) m_workCame.notify_one();
    m_nWantFree = kSlots;
    m_slotFreed.wait(hold, [this] { return CallerWakes(); });
    m_nWantFree = 0;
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
    std::unique_lock<CSlimLock> hold(m_lock);
    for (;;) {
        if (m_jobs.empty() && !m_bEnd) {
            m_bFormerWaits = true;
            m_workCame.wait(hold, [this] {
                return (int)m_jobs.size() >= kBatch || (m_bFinishing && !m_jobs.empty()) || m_bEnd;
            });
            m_bFormerWaits = false;
        }
        if (m_jobs.empty()) return;  // the end
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        if (!m_bFailed) {  // after a failure nothing more reaches the sink
            hold.unlock();
            const bool bFormed = Form(job);
            hold.lock();
            m_bFailed = m_bFailed || !bFormed;
        }
        m_free.push_back(job.pArrays);
        if (CallerWakes()) m_slotFreed.notify_one();
    }
}

}  // namespace ybd
