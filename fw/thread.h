// The worker-thread starter and waits that keep serving sent messages.
#pragma once
#include <windows.h>

#include "fw/handle.h"

typedef UINT (*AFX_THREADPROC)(LPVOID);

// One thread, owned by whoever started it. Deleting the object waits for the thread to end, so nothing
// the thread was given goes while it runs; where the thread may send messages to the owner's windows,
// wait with WaitDispatchingSent first.
class CWinThread {
public:
    CWinThread(AFX_THREADPROC pfn, LPVOID pParam) : m_pfnThreadProc(pfn), m_pThreadParams(pParam) {}
    ~CWinThread() {
        if (m_hThread.IsValid()) ::WaitForSingleObject(m_hThread, INFINITE);
    }
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }

    CHandle m_hThread;
    DWORD m_nThreadID = 0;
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

// Starts pfn(pParam) on a new thread; the caller owns the answer, null when the thread cannot be
// created. dwCreateFlags go to the system as given (CREATE_SUSPENDED: the caller resumes it). An
// exception escaping pfn ends the thread with code 0 instead of the process.
CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// A running helper thread with next to no stack (a 64 KiB reservation: a crowded address space keeps
// its room), owned by the caller; null when none can start.
CWinThread* BeginHelperThread(AFX_THREADPROC pfn, LPVOID pParam);

// Waits for a handle while dispatching messages sent to this thread's windows, so a thread
// blocked in SendMessage to us is served. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitDispatchingSent(HANDLE hObject, DWORD dwTimeoutMs);
