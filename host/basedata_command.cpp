// qelhost basedata: runs command 2 and prints where its file is.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "host/message_boxes.h"
#include "host/session.h"
#include "host/text.h"
#include "basedata/ybdbase_format.h"
#include "plugin/protocol.h"

namespace {
const char* const kBaseDataPath = ybd::kFilePath;
using protocol::kCommandBaseData;
const ULONGLONG kNoFile = ~0ull;

// The file's last write time, or ~0 when there is no such file.
ULONGLONG LastWrite(const char* pszPath) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return kNoFile;
    return (ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
}
}  // namespace

int RunBaseDataCommand(HostSession& s) {
    const ULONGLONG before = LastWrite(kBaseDataPath);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const bool ran = s.Execute(kCommandBaseData);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
    if (!ran) {
        ReportLine("qelhost: command 2 is not registered or is disabled");
        return kExitUsage;
    }
    if (s.options.time) {
        char text[64];
        std::snprintf(text, sizeof text, "elapsed %.3f", seconds);
        ReportLine(text);
        // Command 2 runs on this thread: its reading and forming are counted here, its writing is not.
        std::snprintf(text, sizeof text, "ui-cpu %.3f", cpuSeconds);
        ReportLine(text);
    }
    // Only a file this run wrote is its result: a failed run may leave an older one untouched.
    const ULONGLONG after = LastWrite(kBaseDataPath);
    const bool written = after != kNoFile && after != before;
    if (written) ResultLine(ToLinuxPath(kBaseDataPath));
    if (MessageBoxWatch::Count() > 0) return kExitMessageBox;  // a failure the plug-in showed comes first
    return written ? kExitOk : kExitNoFile;
}
