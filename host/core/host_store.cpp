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

void* HostStore::Open() {
    char folder[MAX_PATH], path[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder || !GetTempFileNameA(folder, "qel", 0, path)) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return h != INVALID_HANDLE_VALUE ? h : nullptr;
}

HostStore::~HostStore() {
    if (m_file) CloseHandle(static_cast<HANDLE>(m_file));
}

// A seek and a plain transfer under the lock: under Wine a transfer at an offset given with it costs a
// round trip to the server, some 80 microseconds, the plain one none.
bool HostStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    std::lock_guard<std::mutex> hold(m_ioLock);
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(m_file), at, nullptr, FILE_BEGIN)) return false;
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        DWORD done = 0;
        if (!ReadFile(static_cast<HANDLE>(m_file), p, chunk, &done, nullptr) || done == 0) return false;
        p += done, size -= done;
    }
    return true;
}

bool HostStore::WriteAt(uint64_t offset, const void* data, size_t size) {
    std::lock_guard<std::mutex> hold(m_ioLock);
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(m_file), at, nullptr, FILE_BEGIN)) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(m_file), p, chunk, &done, nullptr) || done == 0) return false;
        p += done, size -= done;
    }
    return true;
}
#else
HostStore::HostStore() = default;

void* HostStore::Open() { return std::tmpfile(); }

HostStore::~HostStore() {
    if (m_file) std::fclose(static_cast<FILE*>(m_file));
}

bool HostStore::ReadAt(uint64_t offset, void* data, size_t size) const {
    const int fd = fileno(static_cast<FILE*>(m_file));
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t done = pread(fd, p, size, (off_t)offset);
        if (done <= 0) return false;
        p += done, offset += (uint64_t)done, size -= (size_t)done;
    }
    return true;
}

bool HostStore::WriteAt(uint64_t offset, const void* data, size_t size) {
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
        if (!m_file && !m_openFailed) m_file = Open(), m_openFailed = !m_file;  // made on the first put
        if (!m_file || m_index.count(key)) return;
        offset = m_end;
        m_end += bytes;
    }
    if (bytes && !WriteAt(offset, data, bytes)) return;  // the space stays unused; the caller makes it again
    std::lock_guard<std::mutex> hold(m_lock);
    m_index.emplace(key, Place{offset, bytes});
}

}  // namespace market
