// CMap: a hash table of key-value pairs; CMapPtrToPtr: the same for untyped pointers.
// Iteration follows insertion order, so a map used as a set keeps first appearances in order
// and "the first entry" is the oldest one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <type_traits>
#include <unordered_map>

struct QelPosition;
typedef QelPosition* POSITION;

template <class KEY>
struct MapKeyHash {
    size_t operator()(const KEY& key) const {
        if constexpr (std::is_pointer_v<KEY>) return (size_t)((uintptr_t)key >> 4);  // heap blocks are aligned
        else return std::hash<KEY>()(key);
    }
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
public:
    CMap() = default;
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    // Sets the bucket count; entries already held stay.
    void InitHashTable(unsigned nHashSize) { m_index.rehash(nHashSize); }
    int GetCount() const { return (int)m_entries.size(); }
    int GetSize() const { return (int)m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }

    bool Lookup(ARG_KEY key, VALUE& rValue) const {
        auto found = m_index.find(key);
        if (found == m_index.end()) return false;
        rValue = found->second->value;
        return true;
    }
    VALUE& operator[](ARG_KEY key) {
        auto found = m_index.find(key);
        if (found != m_index.end()) return found->second->value;
        m_entries.push_back(Entry{key, VALUE()});
        try {
            m_index.emplace(key, std::prev(m_entries.end()));
        } catch (...) {  // no entry the index cannot find
            m_entries.pop_back();
            throw;
        }
        return m_entries.back().value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    bool RemoveKey(ARG_KEY key) {
        auto found = m_index.find(key);
        if (found == m_index.end()) return false;
        m_entries.erase(found->second);
        m_index.erase(found);
        return true;
    }
    void RemoveAll() {
        m_index.clear();
        m_entries.clear();
    }

    // Null when empty; GetNextAssoc sets the position to null after the last entry.
    POSITION GetStartPosition() const { return m_entries.empty() ? nullptr : PositionOf(m_entries.front()); }
    void GetNextAssoc(POSITION& rPosition, KEY& rKey, VALUE& rValue) const {
        const Entry& entry = *reinterpret_cast<const Entry*>(rPosition);
        rKey = entry.key;
        rValue = entry.value;
        auto next = std::next(m_index.find(entry.key)->second);
        rPosition = next == m_entries.end() ? nullptr : PositionOf(*next);
    }

private:
    struct Entry {
        KEY key;
        VALUE value;
    };
    typedef std::list<Entry> Entries;  // insertion order; list nodes never move

    static POSITION PositionOf(const Entry& entry) { return (POSITION)(const void*)&entry; }

    Entries m_entries;
    std::unordered_map<KEY, typename Entries::iterator, MapKeyHash<KEY>> m_index;
};

class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {};
