// What the host made once (generated bars, indicator figures), kept in a temporary file of its own:
// asked for again, it is read back as a host reads its own files, not made again.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include "fw/file.h"
#endif

namespace market {

class HostStore {
public:
    HostStore();  // the temporary file is made on the first Put; without one, Put keeps nothing
    ~HostStore();
    HostStore(const HostStore&) = delete;
    HostStore& operator=(const HostStore&) = delete;

    // The elements put under `key`; false when there are none (or they could not be read back).
    template <class T>
    bool Get(const std::string& key, std::vector<T>& out) const {
        uint64_t offset, bytes;
        if (!Find(key, offset, bytes) || bytes % sizeof(T)) return false;
        out.resize((size_t)(bytes / sizeof(T)));
        return bytes == 0 || ReadAt(offset, out.data(), (size_t)bytes);
    }
    // Keeps the elements under `key`; the first put under a key stay.
    template <class T>
    void Put(const std::string& key, const std::vector<T>& v) { PutBytes(key, v.data(), v.size() * sizeof(T)); }

private:
    struct Place { uint64_t offset, bytes; };
    bool Find(const std::string& key, uint64_t& offset, uint64_t& bytes) const;
    void PutBytes(const std::string& key, const void* data, size_t bytes);
    bool Open();  // a new temporary file, gone when closed; false when none can be made
    bool ReadAt(uint64_t offset, void* data, size_t size) const;
    bool WriteAt(uint64_t offset, const void* data, size_t size);

    mutable std::mutex m_lock;    // guards the index and the file's end; reads and writes run outside it
    mutable std::mutex m_ioLock;  // the file pointer, where a transfer moves it (Windows)
    std::unordered_map<std::string, Place> m_index;
    uint64_t m_end = 0;
#ifdef _WIN32
    mutable CFile m_file;  // its position moves with every transfer, under m_ioLock
#else
    std::FILE* m_file = nullptr;
#endif
    bool m_open = false, m_openFailed = false;
};

}  // namespace market
