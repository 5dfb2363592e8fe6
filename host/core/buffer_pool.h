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
    // Never allocates to its caller's cost: a release must not fail. A buffer with no room in the list
    // is freed instead.
    void Give(std::vector<T>&& v) noexcept {
        if (v.capacity() == 0) return;
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.size() == m_free.capacity()) return;
        m_free.push_back(std::move(v));
    }
    // Room in the list for one more buffer, asked for while a series is made (where failing is allowed).
    void MakeRoom() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.size() == m_free.capacity()) m_free.reserve(m_free.size() * 2 + 8);
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<T>> m_free;
};

}  // namespace market
