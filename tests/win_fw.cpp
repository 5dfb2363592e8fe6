// The framework's thread starters under Wine: who owns a thread, and how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "fw/handle.h"
#include "fw/thread.h"

namespace {
// Shared by a test and its worker thread. The event is manual-reset and starts unsignalled, so the
// worker cannot pass before SetEvent. The Gate lives in the test's loop body, so the thread must
// have finished with it before the iteration ends.
struct Gate {
    CHandle go{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> done{false};
};

UINT WaitForTheGateThenMark(LPVOID p) {
    Gate* gate = static_cast<Gate*>(p);
    WaitForSingleObject(gate->go, INFINITE);
    gate->done = true;
    return 7;
}

UINT Throws(LPVOID) { throw std::runtime_error("out of the thread's procedure"); }

struct Starter {
    const char* name;
    CWinThread* (*start)(AFX_THREADPROC, LPVOID);
};
const Starter kStarters[] = {
    {"AfxBeginThread", [](AFX_THREADPROC pfn, LPVOID p) { return AfxBeginThread(pfn, p); }},
    {"BeginHelperThread", BeginHelperThread},
};
}  // namespace

TEST(FrameworkThread, DeletingTheOwnerWaitsForTheThreadToEnd) {
    for (const Starter& s : kStarters) {
        SCOPED_TRACE(s.name);
        Gate gate;
        std::unique_ptr<CWinThread> thread(s.start(WaitForTheGateThenMark, &gate));
        ASSERT_TRUE(thread);
        // A second handle keeps the thread's exit code readable once the CWinThread that holds the
        // first is deleted.
        const HANDLE hDuplicate = [&] {
            HANDLE h = nullptr;
            DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &h, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            return h;
        }();
        const CHandle duplicate(hDuplicate);
        SetEvent(gate.go);
        thread.reset();  // the gate goes after this: the thread must be past it
        EXPECT_TRUE(gate.done);
        DWORD code = 0;
        // Nothing waits between the reset and this query. A thread still running would report
        // STILL_ACTIVE (259), so reading 7 also shows that the deletion waited.
        EXPECT_TRUE(GetExitCodeThread(duplicate, &code));
        EXPECT_EQ(code, 7u) << "the procedure's answer is the thread's exit code";
    }
}

TEST(FrameworkThread, AnExceptionOutOfTheProcedureEndsOnlyTheThread) {
    for (const Starter& s : kStarters) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<CWinThread> thread(s.start(Throws, nullptr));
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
        // Starts at 1 so that the 0 expected below has to come from GetExitCodeThread.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
        EXPECT_EQ(code, 0u);
    }
}
