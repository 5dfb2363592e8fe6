// The worker-thread starter and waits that keep serving sent messages.
#pragma once
#include <windows.h>

typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread {
public:
    CWinThread(AFX_THREADPROC pfn, LPVOID pParam) : m_pfnThreadProc(pfn), m_pThreadParams(pParam) {}
    ~CWinThread() { if (m_hThread) ::CloseHandle(m_hThread); }
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;  // the object deletes itself when the thread ends
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

// Starts pfn(pParam) on a new thread; null when the thread cannot be created. dwCreateFlags go to the
// system as given (CREATE_SUSPENDED: the caller resumes it). An exception escaping pfn ends the thread
// with code 0 instead of the process.
CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// A running helper thread with next to no stack (a 64 KiB reservation: a crowded address space keeps
// its room), owned by the caller, who waits on its handle before deleting it; null when none can start.
CWinThread* BeginHelperThread(AFX_THREADPROC pfn, LPVOID pParam);

// Waits for a handle while dispatching messages sent to this thread's windows, so a thread
// blocked in SendMessage to us is served. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitDispatchingSent(HANDLE hObject, DWORD dwTimeoutMs);
