// qelhost basedata: runs command 2 and prints where its file is.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "basedata/ybdbase_format.h"
#include "host/core/market_objects.h"
#include "host/message_boxes.h"
#include "host/session.h"
#include "host/text.h"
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

// Seconds from one steady_clock stamp to the next; -1 when either never came.
double Between(int64_t from, int64_t to) {
    if (from == 0 || to == 0 || to < from) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::duration(to - from)).count();
}
}  // namespace

int RunBaseDataCommand(HostSession& s) {
    const ULONGLONG before = LastWrite(kBaseDataPath);
    market::CallStamps& stamps = s.market.Counters().stamps;
    stamps.firstBoard = stamps.firstSeriesAfterBoard = stamps.lastRelease = 0;
    const int64_t t0 = market::CallStamps::Now();
    const double cpuStart = ThreadCpuSeconds();
    const bool ran = s.Execute(kCommandBaseData);
    const int64_t t4 = market::CallStamps::Now();
    const double seconds = Between(t0, t4);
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
        // Its phases as the host sees its calls: up to the first board (the files held, the calendar
        // read), up to the first series after it (the heads listed), up to the last series given back
        // (every series read; forming and writing overlap it), and what follows (the last items formed
        // and written, the heads again, the flush, the move).
        std::snprintf(text, sizeof text, "phases calendar %.3f heads %.3f items %.3f finish %.3f",
                      Between(t0, stamps.firstBoard), Between(stamps.firstBoard, stamps.firstSeriesAfterBoard),
                      Between(stamps.firstSeriesAfterBoard, stamps.lastRelease), Between(stamps.lastRelease, t4));
        ReportLine(text);
    }
    // Only a file this run wrote is its result: a failed run may leave an older one untouched.
    const ULONGLONG after = LastWrite(kBaseDataPath);
    const bool written = after != kNoFile && after != before;
    if (written) ResultLine(ToLinuxPath(kBaseDataPath));
    if (MessageBoxWatch::Count() > 0) return kExitMessageBox;  // a failure the plug-in showed comes first
    return written ? kExitOk : kExitNoFile;
}
