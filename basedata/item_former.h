// Forms each security's items into the sink on a thread of its own, while the command's thread reads
// the next securities from the host: on two cores the arithmetic overlaps the host's answers. At most
// kSlots securities' arrays are held at once. Without a thread (none could be started, whatever its
// start threw) the items are formed on the caller's thread; the bytes are the same and in the same order
// either way. Each side that has to wait sleeps until half the slots are its again: a wake costs a round
// trip to another CPU and, with the CPUs busy, a wait for a time slice, so wakes stay few.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "basedata/ybdbase_write.h"
#include "fw/slim_lock.h"
#include "fw/thread.h"

namespace ybd {

class ItemFormer {
public:
    static const int kSlots = 8;
    static const int kBatch = kSlots / 2;  // slots a waiting side waits for (free, or handed)

    // Starts the thread that runs pfn(pArg): BeginHelperThread, or in a test one that gives no thread
    // or throws.
    typedef CWinThread* (*StartThread)(AFX_THREADPROC pfn, void* pArg);

    ItemFormer(const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink, StartThread start = BeginHelperThread);
    ~ItemFormer();  // ends the thread; securities handed and not yet formed are dropped
    ItemFormer(const ItemFormer&) = delete;
    ItemFormer& operator=(const ItemFormer&) = delete;

    // Arrays to fill with the next security's bars (waits while every slot is in flight); null once
    // forming has failed.
    SeriesArrays* Next();
    // The arrays Next gave, filled (empty ones too); the number of items formed goes to *pCount.
    void Hand(SeriesArrays* pArrays, int32_t* pCount);
    // Returns once every handed security is formed and put: false when any Room or Put failed.
    bool Finish();

private:
    struct Job {
        SeriesArrays* pArrays;
        int32_t* pCount;
    };
    bool Form(const Job& job);  // into the sink; false when it has no room or a put failed
    void Work();
    static unsigned Run(void* pSelf) {
        static_cast<ItemFormer*>(pSelf)->Work();
        return 0;
    }
    bool CallerWakes() const { return m_bFailed || (m_nWantFree > 0 && (int)m_free.size() >= m_nWantFree); }

    const CArray<SYBDBaseDateItem>& m_calendar;
    IByteSink& m_sink;
    SeriesArrays m_slots[kSlots];
    CSlimLock m_lock;
    CSlimCondition m_workCame, m_slotFreed;
    std::vector<SeriesArrays*> m_free;  // under m_lock, as the rest below
    std::deque<Job> m_jobs;
    int m_nWantFree = 0;  // free slots the caller waits for; 0: it does not wait
    bool m_bFormerWaits = false, m_bFinishing = false, m_bFailed = false, m_bEnd = false;
    std::unique_ptr<CWinThread> m_thread;  // last: it starts once everything above is in place
};

}  // namespace ybd
