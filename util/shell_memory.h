// The shell's allocator for one scope, and the item lists it hands out, each given back on every way out.
#pragma once
#include <shlobj.h>

class ShellAllocator {
public:
    ShellAllocator() {
        if (FAILED(SHGetMalloc(&m_p))) m_p = nullptr;
    }
    ~ShellAllocator() {
        if (m_p) m_p->Release();
    }
    ShellAllocator(const ShellAllocator&) = delete;
    ShellAllocator& operator=(const ShellAllocator&) = delete;
    IMalloc* Get() const { return m_p; }

private:
    IMalloc* m_p = nullptr;
};

struct ScopedItemList {
    ScopedItemList(IMalloc* pMalloc, LPITEMIDLIST pidl) : pMalloc(pMalloc), pidl(pidl) {}
    ~ScopedItemList() {
        if (pidl) pMalloc->Free(pidl);
    }
    ScopedItemList(const ScopedItemList&) = delete;
    ScopedItemList& operator=(const ScopedItemList&) = delete;
    IMalloc* pMalloc;
    LPITEMIDLIST pidl;
};
