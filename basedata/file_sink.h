// The base data file's sink: blocks are written by a thread of its own while the caller forms the
// next one, so forming and writing take the time of the longer, not of both.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

#include "basedata/ybdbase_write.h"
#include "fw/file.h"
#include "fw/handle.h"
#include "fw/thread.h"

// The system calls the sink's handover rests on, replaceable so a test can fail a thread's start or
// a flush, or hold the thread until its caller waits for it.
struct SinkCalls {
    // A running thread whose object the sink owns (not deleted with the thread); null: the sink writes in line.
    CWinThread* (*startThread)(AFX_THREADPROC pfnRun, void* pArg);
    void (*wait)(HANDLE hObject);  // every wait, the caller's for the thread and the thread's for work
    bool (*flush)(CFile& file);    // the file's bytes to the disk
};
const SinkCalls& SystemSinkCalls();

// Writes to an open file from its current position. Bytes gather in a block of a few MiB, which
// goes to the thread when full; at most one block is in flight while the caller fills the other.
// Each handover costs a wait, so blocks hold many securities. Without a thread (it could not be
// started) a full block is written before Put returns. The thread sees only bytes and the file,
// never a host object.
class BackgroundFileSink final : public ybd::IByteSink {
public:
    explicit BackgroundFileSink(CFile& file, const SinkCalls& calls = SystemSinkCalls());
    ~BackgroundFileSink();  // waits for the block in flight; bytes never handed over are dropped
    BackgroundFileSink(const BackgroundFileSink&) = delete;
    BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;

    bool Write(const void* pData, size_t nCount) override;
    bool SeekTo(uint64_t nOffset) override;  // hands over what has gathered and waits for it first
    void* Room(size_t nCount) override;
    bool Put(size_t nUsed) override;
    bool Finish() override;  // everything written and flushed, so a file moved over an old one is on disk

    static const size_t kBlockBytes = 4u << 20;

private:
    static UINT WriterThread(void* pSelf);
    bool Settle();    // waits until nothing is in flight: false once a write has failed
    bool HandOver();  // the gathered bytes to the thread (or to the file, without one)

    CFile& m_file;
    const SinkCalls m_calls;
    CHandle m_hWork;  // auto-reset: a block was handed over, or the thread is to end
    CHandle m_hIdle;  // manual-reset: nothing in flight
    std::unique_ptr<CWinThread> m_thread;
    std::vector<char> m_blocks[2];
    int m_filling = 0;    // the block being filled; the other may be in flight
    size_t m_filled = 0;  // bytes of it handed over by Put
    size_t m_room = 0;    // bytes the last Room gave out after them
    // Set before m_hWork is signalled and read by the thread after it wakes; m_bFailed the other way
    // round through m_hIdle. The events order every access.
    const char* m_pFlight = nullptr;
    size_t m_nFlight = 0;
    bool m_bFailed = false;
    bool m_bEnd = false;
};
