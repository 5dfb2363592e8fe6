// Buffers given back by one series and taken by the next, so a run that fetches and releases series
// again and again does not pay for fresh pages each time (a Windows heap hands blocks of a few hundred
// kilobytes back to the system when they are freed). Holds no more than was in use at once.
#pragma once
#include <mutex>
#include <vector>

namespace market {

template <class T>
class BufferPool {
public:
    // An empty buffer, with the capacity of one given back when there is one.
    std::vector<T> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.empty()) return {};
        std::vector<T> v = std::move(m_free.back());
        m_free.pop_back();
        v.clear();
        return v;
    }
    void Give(std::vector<T>&& v) {
        if (v.capacity() == 0) return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_free.push_back(std::move(v));
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<T>> m_free;
};

}  // namespace market
