#include "fw/thread.h"

#include <process.h>

#include <new>

namespace {
unsigned __stdcall ThreadEntry(void* p) {
    CWinThread* pThread = static_cast<CWinThread*>(p);
    UINT rc = 0;
    try {
        rc = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    } catch (...) {
        rc = 0;
    }
    return rc;
}
}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pfn) return nullptr;
    CWinThread* pThread = new CWinThread(pfn, pParam);
    unsigned id = 0;
    // Suspended until its priority is set; the caller's other flags (a stack reservation) as given.
    uintptr_t h = _beginthreadex(lpSecurityAttrs, nStackSize, ThreadEntry, pThread, dwCreateFlags | CREATE_SUSPENDED, &id);
    if (!h) {
        delete pThread;
        return nullptr;
    }
    pThread->m_hThread.Attach((HANDLE)h);
    pThread->m_nThreadID = id;
    ::SetThreadPriority(pThread->m_hThread, nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}

CWinThread* BeginHelperThread(AFX_THREADPROC pfn, LPVOID pParam) {
    try {
        return AfxBeginThread(pfn, pParam, THREAD_PRIORITY_NORMAL, 64 * 1024, STACK_SIZE_PARAM_IS_A_RESERVATION);
    } catch (const std::bad_alloc&) {  // no room for the thread's object: no thread, as when none starts
        return nullptr;
    }
}

DWORD WaitDispatchingSent(HANDLE hObject, DWORD dwTimeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD remaining = INFINITE;
        if (dwTimeoutMs != INFINITE) {
            DWORD spent = ::GetTickCount() - start;
            remaining = spent >= dwTimeoutMs ? 0 : dwTimeoutMs - spent;
        }
        DWORD r = ::MsgWaitForMultipleObjects(1, &hObject, FALSE, remaining, QS_SENDMESSAGE);
        if (r != WAIT_OBJECT_0 + 1) return r;
        MSG msg;  // a peek delivers pending sent messages; nothing posted is removed
        ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
