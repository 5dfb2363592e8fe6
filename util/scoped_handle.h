// Closes one kernel handle on every way out of a scope.
#pragma once
#include <windows.h>

struct ScopedHandle {
    explicit ScopedHandle(HANDLE h) : h(h) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool IsValid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void Close() {
        if (IsValid()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    HANDLE h;
};
