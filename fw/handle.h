// The owner of one handle, closed once by its closer: CHandle for kernel handles (an event, a thread,
// a job, a file), CFindHandle for a wildcard search. Null and INVALID_HANDLE_VALUE both mean none, as
// the creating calls answer one or the other.
#pragma once
#include <windows.h>

struct KernelHandleCloser {
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FindHandleCloser {
    static void Close(HANDLE h) { ::FindClose(h); }
};

template <class Closer>
class CHandleOf {
public:
    CHandleOf() = default;
    explicit CHandleOf(HANDLE h) : m_h(h) {}
    ~CHandleOf() { Close(); }
    CHandleOf(CHandleOf&& other) noexcept : m_h(other.Detach()) {}
    CHandleOf& operator=(CHandleOf&& other) noexcept {
        if (this != &other) Attach(other.Detach());
        return *this;
    }
    CHandleOf(const CHandleOf&) = delete;
    CHandleOf& operator=(const CHandleOf&) = delete;

    operator HANDLE() const { return m_h; }
    bool IsValid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Attach(HANDLE h) {
        Close();
        m_h = h;
    }
    // An owner that goes at the end of the statement would close what it hands over: move it instead.
    void Attach(CHandleOf&&) = delete;
    HANDLE Detach() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close() {
        if (IsValid()) Closer::Close(m_h);
        m_h = nullptr;
    }

private:
    HANDLE m_h = nullptr;
};

typedef CHandleOf<KernelHandleCloser> CHandle;
typedef CHandleOf<FindHandleCloser> CFindHandle;
