// The thread owner every thread of the plug-in is started into, the worker's starter, and waits that
// keep serving sent messages. The owner and the helper-thread starter are portable, so the portable
// code that overlaps its work on a helper (the base data items' former) starts it as the rest does.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include "fw/handle.h"
#else
#include <thread>
#endif

typedef unsigned (*AFX_THREADPROC)(void*);

// One thread, owned by whoever started it. Deleting the object waits for the thread to end, so nothing
// the thread was given goes while it runs; where the thread may send messages to the owner's windows,
// wait with WaitDispatchingSent first.
class CWinThread {
public:
    CWinThread(AFX_THREADPROC pfn, void* pParam) : m_pfnThreadProc(pfn), m_pThreadParams(pParam) {}
    ~CWinThread() {
#ifdef _WIN32
        if (m_hThread.IsValid()) ::WaitForSingleObject(m_hThread, INFINITE);
#else
        if (m_thread.joinable()) m_thread.join();
#endif
    }
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

#ifdef _WIN32
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    CHandle m_hThread;
    DWORD m_nThreadID = 0;
#else
    std::thread m_thread;
#endif
    AFX_THREADPROC m_pfnThreadProc;
    void* m_pThreadParams;
};

// A running helper thread, owned by the caller; null when none can start. On Windows its stack is a
// 64 KiB reservation, so a crowded address space keeps its room. An exception escaping pfn ends the
// thread with code 0 instead of the process.
CWinThread* BeginHelperThread(AFX_THREADPROC pfn, void* pParam);

#ifdef _WIN32
// Starts pfn(pParam) on a new thread; the caller owns the answer, null when the thread cannot be
// created. dwCreateFlags go to the system as given (CREATE_SUSPENDED: the caller resumes it). An
// exception escaping pfn ends the thread with code 0 instead of the process.
CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// Waits for a handle while dispatching messages sent to this thread's windows, so a thread
// blocked in SendMessage to us is served. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitDispatchingSent(HANDLE hObject, DWORD dwTimeoutMs);
#endif
