// The base data file's sink: blocks are written by a thread of its own while the caller forms the
// next one, so forming and writing take the time of the longer, not of both.
#pragma once
#include <vector>

#include "basedata/ybdbase_write.h"
#include "fw/block_writer.h"
#include "fw/file.h"

// The calls the sink rests on, replaceable so a test can fail the thread's start or a flush, or hold
// the thread until its caller waits for it.
struct SinkCalls {
    BlockWriterCalls writer;
    bool (*flush)(CFile& file);  // the file's bytes to the disk
};
const SinkCalls& SystemSinkCalls();

// Writes to an open file from its current position. Bytes gather in a block of a few MiB, which
// goes to the thread when full (fw/block_writer.h); at most one block is in flight while the caller
// fills the other. Without a thread (it could not be started) a full block is written before Put
// returns. The thread sees only bytes and the file, never a host object. Gone, it has waited for the
// block in flight; bytes never handed over are dropped.
class BackgroundFileSink final : public ybd::IByteSink {
public:
    explicit BackgroundFileSink(CFile& file, const SinkCalls& calls = SystemSinkCalls());
    BackgroundFileSink(const BackgroundFileSink&) = delete;
    BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;

    bool Write(const void* pData, size_t nCount) override;
    bool SeekTo(uint64_t nOffset) override;  // hands over what has gathered and waits for it first
    void* Room(size_t nCount) override;
    bool Put(size_t nUsed) override;
    bool Finish() override;  // everything written and flushed, so a file moved over an old one is on disk
    uint64_t Length() override { return m_file.GetLength(); }

    static const size_t kBlockBytes = 4u << 20;

private:
    bool HandOver();  // the gathered bytes to the thread (or to the file, without one)

    CFile& m_file;
    bool (*const m_pfnFlush)(CFile& file);
    std::vector<char> m_blocks[2];
    int m_filling = 0;    // the block being filled; the other may be in flight
    size_t m_filled = 0;  // bytes of it handed over by Put
    size_t m_room = 0;    // bytes the last Room gave out after them
    CBlockWriter m_writer;  // last: it waits for the block in flight before the blocks go
};
