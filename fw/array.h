// CArray: a growable array; elements added by SetSize are value-initialised (zero for records).
#pragma once
#include <cstddef>
#include <vector>

#include "fw/cstring.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    int GetSize() const { return (int)m_data.size(); }
    int GetCount() const { return (int)m_data.size(); }
    bool IsEmpty() const { return m_data.empty(); }
    void SetSize(int nNewSize) { m_data.resize(nNewSize > 0 ? (size_t)nNewSize : 0); }
    void RemoveAll() { m_data.clear(); }

    int Add(ARG_TYPE element) { m_data.push_back(element); return (int)m_data.size() - 1; }
    void InsertAt(int nIndex, ARG_TYPE element) { m_data.insert(m_data.begin() + nIndex, element); }

    const TYPE& GetAt(int nIndex) const { return m_data[(size_t)nIndex]; }
    void SetAt(int nIndex, ARG_TYPE element) { m_data[(size_t)nIndex] = element; }
    TYPE& operator[](int nIndex) { return m_data[(size_t)nIndex]; }
    const TYPE& operator[](int nIndex) const { return m_data[(size_t)nIndex]; }
    TYPE* GetData() { return m_data.data(); }
    const TYPE* GetData() const { return m_data.data(); }

private:
    std::vector<TYPE> m_data;
};

// An array of texts, as the list readers fill it (fw/stringlist.h is the ordered list of the utilities).
typedef CArray<CString, CString&> CStringArray;
