// Raw bars the host made once, kept in a temporary file of its own: a series asked for again is read
// back as a host reads its own files, not made again.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/core/market_data.h"

namespace market {

class BarStore {
public:
    BarStore();  // without a temporary file every Get misses and Put keeps nothing
    ~BarStore();
    BarStore(const BarStore&) = delete;
    BarStore& operator=(const BarStore&) = delete;

    // The bars put under `key`; false when there are none (or they could not be read back).
    bool Get(uint64_t key, std::vector<Bar>& out) const;
    // Keeps the bars under `key`; the first bars put under a key stay.
    void Put(uint64_t key, const std::vector<Bar>& bars);

private:
    struct Place { uint64_t offset; size_t count; };
    bool ReadAt(uint64_t offset, void* data, size_t size) const;
    bool WriteAt(uint64_t offset, const void* data, size_t size);

    mutable std::mutex m_lock;  // guards the index and the file's end; reads and writes run outside it
    std::unordered_map<uint64_t, Place> m_index;
    uint64_t m_end = 0;
    void* m_file = nullptr;  // the platform's handle of the open file
};

}  // namespace market
