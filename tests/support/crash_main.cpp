// main() of the test programs under Wine: a fault no test handles prints its code, place and the test
// that met it, and ends the program at once, so ctest lists that test as failed within seconds.
//
// The tests run on a thread of their own, and the program ends only when no other thread is left.
// Wine's process exit stops every other thread with a signal, and a thread blocked in a wait now and
// then dies in that signal's handler, turning a program that passed into a SIGSEGV. gtest keeps such a
// thread for every thread that reports (it waits on that thread's handle to free its thread-locals):
// for the tests' own thread it ends when that thread does; for the main thread it never would.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "fw/handle.h"

namespace {
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pInfo) {
    const EXCEPTION_RECORD& r = *pInfo->ExceptionRecord;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char text[512];
    const int n = std::snprintf(text, sizeof text, "crash: exception 0x%08lX at 0x%08lX in %s.%s\n", r.ExceptionCode,
                                (unsigned long)(ULONG_PTR)r.ExceptionAddress, test ? test->test_suite_name() : "(no test)",
                                test ? test->name() : "");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)(n > 0 && n < (int)sizeof text ? n : 0), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 0xC0 | 5);  // not 0, and not a figure a test exits with
    return EXCEPTION_EXECUTE_HANDLER;
}

struct TestRun {
    int argc;
    char** argv;
    int rc;
};

DWORD WINAPI RunTests(void* p) {
    TestRun& run = *static_cast<TestRun*>(p);
    ::testing::InitGoogleTest(&run.argc, run.argv);
    run.rc = RUN_ALL_TESTS();
    return 0;
}

// Waits up to ms in all for the process's other threads to end; one that never does (a test's
// leaked thread) only delays the exit.
void WaitForOtherThreads(DWORD ms) {
    std::vector<CHandle> others;
    {
        CHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (!snap.IsValid()) return;
        THREADENTRY32 te{};
        te.dwSize = sizeof te;
        for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
            if (te.th32OwnerProcessID == GetCurrentProcessId() && te.th32ThreadID != GetCurrentThreadId())
                others.emplace_back(OpenThread(SYNCHRONIZE, FALSE, te.th32ThreadID));
    }
    const DWORD start = GetTickCount();
    for (const CHandle& h : others) {
        const DWORD spent = GetTickCount() - start;
        if (h.IsValid()) WaitForSingleObject(h, spent < ms ? ms - spent : 0);
    }
}
}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    TestRun run{argc, argv, 1};
    CHandle tests(CreateThread(nullptr, 0, RunTests, &run, 0, nullptr));
    if (!tests.IsValid()) {
        RunTests(&run);
        return run.rc;
    }
    WaitForSingleObject(tests, INFINITE);
    WaitForOtherThreads(5000);
    return run.rc;
}
