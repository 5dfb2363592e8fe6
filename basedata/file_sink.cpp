#include "basedata/file_sink.h"

#include <cstring>
#include <new>

namespace {
bool WriteToFile(void* pFile, const char* pData, size_t nSize) {
    return static_cast<CFile*>(pFile)->Write(pData, nSize);
}
}  // namespace

const SinkCalls& SystemSinkCalls() {
    static const SinkCalls calls = {
        SystemBlockWriterCalls(),
        [](CFile& file) { return FlushFileBuffers(file.GetHandle()) != FALSE; },
    };
    return calls;
}

BackgroundFileSink::BackgroundFileSink(CFile& file, const SinkCalls& calls)
    : m_file(file), m_pfnFlush(calls.flush), m_writer(WriteToFile, &file, calls.writer) {}

bool BackgroundFileSink::HandOver() {
    m_room = 0;
    if (m_filled == 0) return m_writer.Settle();
    // The other block is written first; after a failure the bytes stay, so the block stays full.
    if (!m_writer.Write(m_blocks[m_filling].data(), m_filled)) return false;
    m_filled = 0;
    if (m_writer.Threaded()) m_filling ^= 1;  // in line, the block is written already and is filled again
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
    return HandOver() && m_writer.Settle() && m_file.Seek((int64_t)nOffset, CFile::begin);
}

bool BackgroundFileSink::Finish() { return HandOver() && m_writer.Settle() && m_pfnFlush(m_file); }
