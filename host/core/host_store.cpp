/*
 * Appends blocks of bytes to one temporary file and finds them again through an index in memory
 * from key to offset and length. A put reserves its range under m_lock, writes outside it and then
 * enters the key, so a reader that finds a key finds its bytes written. On Windows transfers share
 * one file position and take turns under m_ioLock; elsewhere the offset goes with the call and
 * they can overlap.
 */
#include "host/core/host_store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace market {

#ifdef _WIN32
HostStore::HostStore() = default;

bool HostStore::Open() {
    char folder[MAX_PATH], path[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // A result at or above the buffer's size means the path did not fit. GetTempFileNameA, given
    // 0, creates the file to reserve its name.
    if (n == 0 || n >= sizeof folder || !GetTempFileNameA(folder, "qel", 0, path)) return false;
    return m_file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive |
                                 CFile::modeTemporary | CFile::typeBinary);
}

HostStore::~HostStore() = default;

// A seek and a plain transfer under the lock: under Wine a transfer at an offset given with it costs a
// round trip to the server, some 80 microseconds, the plain one none.
bool HostStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    std::lock_guard<std::mutex> hold(m_ioLock);
    return m_file.Seek((int64_t)offset, CFile::begin) && m_file.Read(data, size) == size;
}

bool HostStore::WriteAt(uint64_t offset, const void* data, size_t size) {
    std::lock_guard<std::mutex> hold(m_ioLock);
    return m_file.Seek((int64_t)offset, CFile::begin) && m_file.Write(data, size);
}
#else
HostStore::HostStore() = default;

bool HostStore::Open() {
    m_file = std::tmpfile();
    return m_file != nullptr;
}

HostStore::~HostStore() {
    if (m_file) std::fclose(m_file);
}

bool HostStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    const int fd = fileno(m_file);
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // May move fewer bytes than asked, so the loop goes on from where it stopped; 0 means the
        // file ended early and counts as failure.
        const ssize_t done = pread(fd, p, size, (off_t)offset);
        if (done <= 0) return false;
        p += done, offset += (uint64_t)done, size -= (size_t)done;
    }
    return true;
}

bool HostStore::WriteAt(uint64_t offset, const void* data, size_t size) {
    const int fd = fileno(m_file);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = pwrite(fd, p, size, (off_t)offset);
        if (done <= 0) return false;
        p += done, offset += (uint64_t)done, size -= (size_t)done;
    }
    return true;
}
#endif

bool HostStore::Find(const std::string& key, uint64_t& offset, uint64_t& bytes) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_index.find(key);
    if (it == m_index.end()) return false;
    offset = it->second.offset, bytes = it->second.bytes;
    return true;
}

void HostStore::PutBytes(const std::string& key, const void* data, size_t bytes) {
    uint64_t offset;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A failed attempt is remembered, so later puts return at once instead of trying again.
        if (!m_open && !m_openFailed) m_open = Open(), m_openFailed = !m_open;  // made on the first put
        if (!m_open || m_index.count(key)) return;
        // Reserved under the lock so that concurrent puts get separate ranges: with the end at
        // 100, puts of 40 and 60 bytes get offsets 100 and 140.
        offset = m_end;
        m_end += bytes;
    }
    if (bytes && !WriteAt(offset, data, bytes)) return;  // the space stays unused; the caller makes it again
    std::lock_guard<std::mutex> hold(m_lock);
    // If two threads put the same key at once, both write but emplace keeps the first entry. An
    // empty vector is entered too, without a write, so Get can tell it from an absent key.
    m_index.emplace(key, Place{offset, bytes});
}

}  // namespace market
