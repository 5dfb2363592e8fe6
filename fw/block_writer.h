// Blocks reach their target on a thread of their own while the caller forms the next: a file's write
// then costs the caller next to nothing. One block is in flight at a time, read where the caller formed
// it: a block given to Write stays untouched until the next Write or Settle returns. The target gets
// what writing in line would give it (the first failure sticks, so nothing after a failed block is
// written); a failure is told at the next Write or at Settle. Without a thread (none could be started)
// it writes in line. The handover is a slim lock and two conditions (fw/slim_lock.h): an event would
// cost server round trips on every block under Wine. The thread sees only bytes and the target and
// sends no message, so a plain wait for it cannot block.
#pragma once
#include <cstddef>
#include <memory>

#include "fw/block_out.h"
#include "fw/slim_lock.h"
#include "fw/thread.h"

// The calls the handover rests on, replaceable so a test can fail the thread's start or hold the thread
// until its caller waits for it: the widest window a caller that forgets to wait could have.
struct BlockWriterCalls {
    CWinThread* (*startThread)(AFX_THREADPROC pfnRun, void* pArg);  // owned, waited for; null: in line
    void (*taking)();   // on the thread, a block taken and not yet written; may be null
    void (*waiting)();  // the caller, about to wait for the block in flight; may be null
};
const BlockWriterCalls& SystemBlockWriterCalls();  // BeginHelperThread, nothing else
const BlockWriterCalls& InLineBlockWriterCalls();  // no thread: every block written before Write returns

class CBlockWriter final : public CBlockOut {
public:
    typedef bool (*WriteBlock)(void* pTarget, const char* pData, size_t nSize);
    CBlockWriter(WriteBlock pfnWrite, void* pTarget, const BlockWriterCalls& calls = SystemBlockWriterCalls());
    ~CBlockWriter() override;  // settles, then ends the thread
    CBlockWriter(const CBlockWriter&) = delete;
    CBlockWriter& operator=(const CBlockWriter&) = delete;

    // Hands the block over once the one before is written; false once any block failed.
    bool Write(const char* pData, size_t nSize) override;
    // Every block handed over has been written: false when one failed.
    bool Settle() override;
    // A block handed over may still be read after Write returns (else it is written already).
    bool Threaded() const { return m_thread != nullptr; }

private:
    static UINT Run(void* pSelf);
    bool SettleLocked(std::unique_lock<CSlimLock>& hold);

    const WriteBlock m_pfnWrite;
    void* const m_pTarget;
    const BlockWriterCalls m_calls;
    std::unique_ptr<CWinThread> m_thread;
    // Everything below under m_lock; the thread writes outside it.
    CSlimLock m_lock;
    CSlimCondition m_work;  // a block is in flight, or the thread is to end
    CSlimCondition m_done;  // the block in flight is written
    const char* m_pFlight = nullptr;
    size_t m_nFlight = 0;
    bool m_bInFlight = false;
    bool m_bFailed = false;
    bool m_bEnd = false;
};
