#include "host/core/bar_store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace market {

#ifdef _WIN32
BarStore::BarStore() {
    char folder[MAX_PATH], path[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder || !GetTempFileNameA(folder, "qel", 0, path)) return;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) m_file = h;
}

BarStore::~BarStore() {
    if (m_file) CloseHandle(static_cast<HANDLE>(m_file));
}

// Positioned transfers on a synchronous handle: no shared file pointer, so readers need no lock.
bool BarStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset, at.OffsetHigh = (DWORD)(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        DWORD done = 0;
        if (!ReadFile(static_cast<HANDLE>(m_file), p, chunk, &done, &at) || done == 0) return false;
        p += done, offset += done, size -= done;
    }
    return true;
}

bool BarStore::WriteAt(uint64_t offset, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset, at.OffsetHigh = (DWORD)(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(m_file), p, chunk, &done, &at) || done == 0) return false;
        p += done, offset += done, size -= done;
    }
    return true;
}
#else
BarStore::BarStore() { m_file = std::tmpfile(); }

BarStore::~BarStore() {
    if (m_file) std::fclose(static_cast<FILE*>(m_file));
}

bool BarStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    const int fd = fileno(static_cast<FILE*>(m_file));
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t done = pread(fd, p, size, (off_t)offset);
        if (done <= 0) return false;
        p += done, offset += (uint64_t)done, size -= (size_t)done;
    }
    return true;
}

bool BarStore::WriteAt(uint64_t offset, const void* data, size_t size) {
    const int fd = fileno(static_cast<FILE*>(m_file));
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = pwrite(fd, p, size, (off_t)offset);
        if (done <= 0) return false;
        p += done, offset += (uint64_t)done, size -= (size_t)done;
    }
    return true;
}
#endif

bool BarStore::Get(uint64_t key, std::vector<Bar>& out) const {
    Place place;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        place = it->second;
    }
    out.resize(place.count);
    return place.count == 0 || ReadAt(place.offset, out.data(), place.count * sizeof(Bar));
}

void BarStore::Put(uint64_t key, const std::vector<Bar>& bars) {
    if (!m_file) return;
    const size_t bytes = bars.size() * sizeof(Bar);
    uint64_t offset;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_index.count(key)) return;
        offset = m_end;
        m_end += bytes;
    }
    if (bytes && !WriteAt(offset, bars.data(), bytes)) return;  // the space stays unused; the bars are made again
    std::lock_guard<std::mutex> hold(m_lock);
    m_index.emplace(key, Place{offset, bars.size()});
}

}  // namespace market
