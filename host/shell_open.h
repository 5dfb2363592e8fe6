// What the shell does with an export file in the host's prefix: ".txt" and ".csv" open with
// qelopen.exe, which records the path (and under qelhost show hands the file to Notepad). Processes started on our behalf run in one job, so the
// host can wait for them and every record is complete when it exits.
#pragma once
#include <windows.h>

#include <string>

#include "fw/handle.h"

// Writes the association into the classes root; false when the registry refuses.
bool AssociateExportTypes(const std::string& exeFolder);

class ChildProcessJob {
public:
    ChildProcessJob();   // puts this process in a fresh job; its children inherit it
    ChildProcessJob(const ChildProcessJob&) = delete;
    ChildProcessJob& operator=(const ChildProcessJob&) = delete;
    // Waits until only this process is left in the job; false when the time ran out.
    bool WaitForChildren(DWORD timeoutMs);

private:
    CHandle m_hJob;
};
