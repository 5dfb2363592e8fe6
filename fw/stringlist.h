// CStringList: an ordered list of texts, addressed by index.
#pragma once
#include <vector>

#include "fw/cstring.h"

class CStringList {
public:
    int GetCount() const { return (int)m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const CString& GetAt(int nIndex) const { return m_items[(size_t)nIndex]; }
    const CString& GetHead() const { return m_items.front(); }
    const CString& GetTail() const { return m_items.back(); }

    void AddHead(const CString& s) { m_items.insert(m_items.begin(), s); }
    void AddTail(const CString& s) { m_items.push_back(s); }
    void InsertAt(int nIndex, const CString& s) { m_items.insert(m_items.begin() + nIndex, s); }  // before nIndex
    void RemoveAll() { m_items.clear(); }

private:
    std::vector<CString> m_items;
};
