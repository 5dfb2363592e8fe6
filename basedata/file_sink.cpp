#include "basedata/file_sink.h"

#include <cstring>
#include <new>

BackgroundFileSink::BackgroundFileSink(HANDLE hFile) : m_hFile(hFile) {
    m_hWork = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_hIdle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (m_hWork && m_hIdle) m_hThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

BackgroundFileSink::~BackgroundFileSink() {
    if (m_hThread) {
        Settle();
        m_bEnd = true;
        SetEvent(m_hWork);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_hWork) CloseHandle(m_hWork);
    if (m_hIdle) CloseHandle(m_hIdle);
}

DWORD WINAPI BackgroundFileSink::Run(void* pSelf) {
    auto* self = static_cast<BackgroundFileSink*>(pSelf);
    for (;;) {
        WaitForSingleObject(self->m_hWork, INFINITE);
        if (self->m_bEnd) return 0;
        if (!self->WriteNow(self->m_pFlight, self->m_nFlight)) self->m_bFailed = true;
        SetEvent(self->m_hIdle);
    }
}

bool BackgroundFileSink::WriteNow(const char* p, size_t nCount) {
    while (nCount > 0) {
        const DWORD chunk = nCount > 0x40000000u ? 0x40000000u : (DWORD)nCount;
        DWORD written = 0;
        if (!WriteFile(m_hFile, p, chunk, &written, nullptr) || written != chunk) return false;
        p += written;
        nCount -= written;
    }
    return true;
}

bool BackgroundFileSink::Settle() {
    // The thread only writes bytes and sends no message, so a plain wait cannot block it.
    if (m_hThread) WaitForSingleObject(m_hIdle, INFINITE);
    return !m_bFailed;
}

void* BackgroundFileSink::Room(size_t nCount) {
    std::vector<char>& block = m_blocks[m_formed];
    if (block.size() < nCount) {
        try {
            block.resize(nCount);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return block.data();
}

bool BackgroundFileSink::Put(size_t nUsed) {
    // Once the other block is written, the thread may take this one and Room give out the other.
    if (!Settle() || nUsed > m_blocks[m_formed].size()) return false;
    if (nUsed == 0) return true;
    const char* p = m_blocks[m_formed].data();
    if (!m_hThread) {
        m_bFailed = !WriteNow(p, nUsed);
        return !m_bFailed;
    }
    m_pFlight = p;
    m_nFlight = nUsed;
    ResetEvent(m_hIdle);
    SetEvent(m_hWork);
    m_formed ^= 1;
    return true;
}

bool BackgroundFileSink::Write(const void* pData, size_t nCount) {
    if (nCount == 0) return true;
    void* room = Room(nCount);
    if (!room) return false;
    std::memcpy(room, pData, nCount);
    return Put(nCount);
}

bool BackgroundFileSink::SeekTo(uint64_t nOffset) {
    if (!Settle()) return false;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)nOffset;
    return SetFilePointerEx(m_hFile, at, nullptr, FILE_BEGIN) != 0;
}

bool BackgroundFileSink::Finish() { return Settle(); }
