// CMap: a hash table of key-value pairs; CMapPtrToPtr: the same for untyped pointers.
// Iteration follows insertion order, so a map used as a set keeps first appearances in order
// and "the first entry" is the oldest one.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

struct QelPosition;
typedef QelPosition* POSITION;

template <class KEY>
inline size_t HashKey(const KEY& key) {
    if constexpr (std::is_pointer_v<KEY>) return (size_t)((uintptr_t)key >> 4);  // heap blocks are aligned
    else return std::hash<KEY>()(key);
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
public:
    CMap() = default;
    ~CMap() { RemoveAll(); }
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    // Sets the bucket count; entries already held are redistributed.
    void InitHashTable(unsigned nHashSize) {
        m_buckets.assign(nHashSize ? nHashSize : 1, nullptr);
        for (Node* n = m_head; n; n = n->next) Link(n);
    }
    int GetCount() const { return (int)m_count; }
    int GetSize() const { return (int)m_count; }
    bool IsEmpty() const { return m_count == 0; }

    bool Lookup(ARG_KEY key, VALUE& rValue) const {
        const Node* n = Find(key);
        if (!n) return false;
        rValue = n->value;
        return true;
    }
    VALUE& operator[](ARG_KEY key) {
        if (Node* n = Find(key)) return n->value;
        if (m_buckets.empty()) InitHashTable(kDefaultHashSize);
        Node* n = new Node{key, VALUE(), m_tail, nullptr, nullptr};
        (m_tail ? m_tail->next : m_head) = n;
        m_tail = n;
        Link(n);
        ++m_count;
        return n->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    bool RemoveKey(ARG_KEY key) {
        if (m_buckets.empty()) return false;
        for (Node** p = &m_buckets[Bucket(key)]; *p; p = &(*p)->chain) {
            Node* n = *p;
            if (!(n->key == key)) continue;
            *p = n->chain;
            (n->prev ? n->prev->next : m_head) = n->next;
            (n->next ? n->next->prev : m_tail) = n->prev;
            delete n;
            --m_count;
            return true;
        }
        return false;
    }
    void RemoveAll() {
        for (Node* n = m_head; n;) {
            Node* next = n->next;
            delete n;
            n = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
        std::fill(m_buckets.begin(), m_buckets.end(), nullptr);
    }

    // Null when empty; GetNextAssoc sets the position to null after the last entry.
    POSITION GetStartPosition() const { return (POSITION)m_head; }
    void GetNextAssoc(POSITION& rPosition, KEY& rKey, VALUE& rValue) const {
        const Node* n = (const Node*)rPosition;
        rKey = n->key;
        rValue = n->value;
        rPosition = (POSITION)n->next;
    }

private:
    struct Node {
        KEY key;
        VALUE value;
        Node* prev;   // insertion order
        Node* next;
        Node* chain;  // bucket
    };
    static const unsigned kDefaultHashSize = 17;

    size_t Bucket(const KEY& key) const { return HashKey<KEY>(key) % m_buckets.size(); }
    void Link(Node* n) {
        Node*& head = m_buckets[Bucket(n->key)];
        n->chain = head;
        head = n;
    }
    Node* Find(const KEY& key) const {
        if (m_buckets.empty()) return nullptr;
        for (Node* n = m_buckets[Bucket(key)]; n; n = n->chain)
            if (n->key == key) return n;
        return nullptr;
    }

    std::vector<Node*> m_buckets;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    size_t m_count = 0;
};

class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {};
