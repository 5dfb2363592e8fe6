#include "fw/block_writer.h"

const BlockWriterCalls& SystemBlockWriterCalls() {
    static const BlockWriterCalls calls = {BeginHelperThread, nullptr, nullptr};
    return calls;
}

const BlockWriterCalls& InLineBlockWriterCalls() {
    static const BlockWriterCalls calls = {[](AFX_THREADPROC, void*) -> CWinThread* { return nullptr; }, nullptr,
                                           nullptr};
    return calls;
}

CBlockWriter::CBlockWriter(WriteBlock pfnWrite, void* pTarget, const BlockWriterCalls& calls)
    : m_pfnWrite(pfnWrite), m_pTarget(pTarget), m_calls(calls) {
    // Last: the thread reads the members above.
    m_thread.reset(m_calls.startThread(Run, this));
}

CBlockWriter::~CBlockWriter() {
    if (!m_thread) return;
    {
        std::unique_lock<CSlimLock> hold(m_lock);
        SettleLocked(hold);
        m_bEnd = true;
    }
    m_work.notify_one();
    m_thread.reset();  // waits for the thread to end
}

UINT CBlockWriter::Run(void* pSelf) {
    auto* self = static_cast<CBlockWriter*>(pSelf);
    std::unique_lock<CSlimLock> hold(self->m_lock);
    for (;;) {
        self->m_work.wait(hold, [self] { return self->m_bInFlight || self->m_bEnd; });
        if (self->m_bEnd) return 0;  // only once nothing is in flight
        const char* pData = self->m_pFlight;
        const size_t nSize = self->m_nFlight;
        hold.unlock();
        if (self->m_calls.taking) self->m_calls.taking();
        const bool bWritten = self->m_pfnWrite(self->m_pTarget, pData, nSize);
        hold.lock();
        if (!bWritten) self->m_bFailed = true;
        self->m_bInFlight = false;
        self->m_done.notify_one();
    }
}

bool CBlockWriter::SettleLocked(std::unique_lock<CSlimLock>& hold) {
    if (m_bInFlight && m_calls.waiting) m_calls.waiting();
    m_done.wait(hold, [this] { return !m_bInFlight; });
    return !m_bFailed;
}

bool CBlockWriter::Settle() {
    if (!m_thread) return !m_bFailed;
    std::unique_lock<CSlimLock> hold(m_lock);
    return SettleLocked(hold);
}

bool CBlockWriter::Write(const char* pData, size_t nSize) {
    if (!m_thread) {
        m_bFailed = m_bFailed || !m_pfnWrite(m_pTarget, pData, nSize);
        return !m_bFailed;
    }
    {
        std::unique_lock<CSlimLock> hold(m_lock);
        if (!SettleLocked(hold)) return false;  // the block before is written
        m_pFlight = pData;
        m_nFlight = nSize;
        m_bInFlight = true;
    }
    m_work.notify_one();
    return true;
}
