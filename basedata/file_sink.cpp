#include "basedata/file_sink.h"

#include <cstring>
#include <new>

const SinkCalls& SystemSinkCalls() {
    static const SinkCalls calls = {
        BeginHelperThread,  // the sink waits on its handle to the end
        [](HANDLE hObject) { WaitForSingleObject(hObject, INFINITE); },
        [](CFile& file) { return FlushFileBuffers(file.GetHandle()) != FALSE; },
    };
    return calls;
}

BackgroundFileSink::BackgroundFileSink(CFile& file, const SinkCalls& calls) : m_file(file), m_calls(calls) {
    m_hWork.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_hIdle.Attach(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (m_hWork.IsValid() && m_hIdle.IsValid()) m_thread.reset(m_calls.startThread(WriterThread, this));
}

BackgroundFileSink::~BackgroundFileSink() {
    if (m_thread) {
        Settle();
        m_bEnd = true;
        SetEvent(m_hWork);
        m_calls.wait(m_thread->m_hThread);
    }
}

UINT BackgroundFileSink::WriterThread(void* pSelf) {
    auto* self = static_cast<BackgroundFileSink*>(pSelf);
    for (;;) {
        self->m_calls.wait(self->m_hWork);
        if (self->m_bEnd) return 0;
        if (!self->m_file.Write(self->m_pFlight, self->m_nFlight)) self->m_bFailed = true;
        SetEvent(self->m_hIdle);
    }
}

bool BackgroundFileSink::Settle() {
    // The thread only writes bytes and sends no message, so a plain wait cannot block it.
    if (m_thread) m_calls.wait(m_hIdle);
    return !m_bFailed;
}

bool BackgroundFileSink::HandOver() {
    m_room = 0;
    if (!Settle()) return false;  // the other block is written: the thread may take this one
    if (m_filled == 0) return true;
    const char* p = m_blocks[m_filling].data();
    const size_t n = m_filled;
    m_filled = 0;
    if (!m_thread) {
        m_bFailed = !m_file.Write(p, n);
        return !m_bFailed;
    }
    m_pFlight = p;
    m_nFlight = n;
    ResetEvent(m_hIdle);
    SetEvent(m_hWork);
    m_filling ^= 1;
    return true;
}

void* BackgroundFileSink::Room(size_t nCount) {
    m_room = 0;
    if (m_filled > 0 && nCount > m_blocks[m_filling].size() - m_filled && !HandOver()) return nullptr;
    std::vector<char>& block = m_blocks[m_filling];
    const size_t need = m_filled + nCount;  // m_filled is 0 whenever nCount could overflow it
    if (block.size() < need) {
        // A whole block when there is room for it, else just what is needed: a host short of memory
        // still gets its file, in more handovers.
        for (size_t size : {need > kBlockBytes ? need : kBlockBytes, need}) {
            try {
                block.resize(size);
                break;
            } catch (const std::bad_alloc&) {
                if (size == need) return nullptr;
            }
        }
    }
    m_room = nCount;
    return block.data() + m_filled;
}

bool BackgroundFileSink::Put(size_t nUsed) {
    if (nUsed > m_room) return false;
    m_room = 0;
    m_filled += nUsed;
    return m_filled < kBlockBytes || HandOver();
}

bool BackgroundFileSink::Write(const void* pData, size_t nCount) {
    if (nCount == 0) return true;
    void* room = Room(nCount);
    if (!room) return false;
    std::memcpy(room, pData, nCount);
    return Put(nCount);
}

bool BackgroundFileSink::SeekTo(uint64_t nOffset) {
    return HandOver() && Settle() && m_file.Seek((int64_t)nOffset, CFile::begin);
}

bool BackgroundFileSink::Finish() { return HandOver() && Settle() && m_calls.flush(m_file); }
