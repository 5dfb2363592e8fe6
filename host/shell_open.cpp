/*
 * Ties export files to their opener in the registry and follows the processes started from here
 * through a job object. Both extensions name one ProgID, and that ProgID holds the command line.
 * The job counts this process too, so waiting means polling until no more than one is active.
 */
#include "host/shell_open.h"

namespace {
const char kProgId[] = "QelHost.ExportFile";

// HKEY_CLASSES_ROOT itself: Wine's shell does not look at the per-user classes.
bool SetValue(const std::string& key, const std::string& value) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes its terminating zero, hence the + 1.
    LONG rc = RegSetValueExA(h, nullptr, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}
}  // namespace

bool AssociateExportTypes(const std::string& exeFolder) {
    const std::string command = "\"" + exeFolder + "qelopen.exe\" \"%1\"";
    return SetValue(std::string(kProgId) + "\\shell\\open\\command", command) &&
           SetValue(".txt", kProgId) && SetValue(".csv", kProgId);
}

ChildProcessJob::ChildProcessJob() {
    m_hJob.Attach(CreateJobObjectA(nullptr, nullptr));
    // A viewer that the opener starts for a person may leave the job (CREATE_BREAKAWAY_FROM_JOB).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (m_hJob) SetInformationJobObject(m_hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // A process that could not join closes the handle, and WaitForChildren then returns true at
    // once instead of polling a job without members.
    if (m_hJob && !AssignProcessToJobObject(m_hJob, GetCurrentProcess())) m_hJob.Close();
}

bool ChildProcessJob::WaitForChildren(DWORD timeoutMs) {
    if (!m_hJob) return true;
    const DWORD start = GetTickCount();
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(m_hJob, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
            return false;
        if (info.ActiveProcesses <= 1) return true;
        // The unsigned difference stays right when GetTickCount wraps past zero.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}
