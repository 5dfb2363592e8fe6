// The base data file's sink: blocks are written by a thread of its own while the caller forms the
// next one, so forming and writing take the time of the longer, not of both.
#pragma once
#include <windows.h>

#include <vector>

#include "basedata/ybdbase_calc.h"

// Writes to an open file from its current position. At most one block is in flight; the caller forms
// the other. Without a thread (it could not be started) every block is written before Put returns.
// Host objects are never touched on the writing thread: it sees only bytes and the file handle.
class BackgroundFileSink final : public ybd::IByteSink {
public:
    explicit BackgroundFileSink(HANDLE hFile);
    ~BackgroundFileSink();  // waits for the block in flight
    BackgroundFileSink(const BackgroundFileSink&) = delete;
    BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;

    bool Write(const void* pData, size_t nCount) override;
    bool SeekTo(uint64_t nOffset) override;  // once nothing is in flight
    void* Room(size_t nCount) override;       // in the block that is not in flight
    bool Put(size_t nUsed) override;
    bool Finish() override;

private:
    static DWORD WINAPI Run(void* pSelf);
    bool WriteNow(const char* p, size_t nCount);
    bool Settle();  // waits until nothing is in flight: false once a write has failed

    HANDLE m_hFile;
    HANDLE m_hWork = nullptr;  // auto-reset: a block was handed over, or the thread is to end
    HANDLE m_hIdle = nullptr;  // manual-reset: nothing in flight
    HANDLE m_hThread = nullptr;
    std::vector<char> m_blocks[2];
    int m_formed = 0;  // the block Room gives out; the other may be in flight
    // Handed to the thread under m_hWork and back under m_hIdle, whose signals order the accesses.
    const char* m_pFlight = nullptr;
    size_t m_nFlight = 0;
    bool m_bFailed = false;
    bool m_bEnd = false;
};
