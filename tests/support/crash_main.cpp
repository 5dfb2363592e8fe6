// main() of the test programs under Wine: a fault no test handles prints its code, place and the test
// that met it, and ends the program at once, so ctest lists that test as failed within seconds.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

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
}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
