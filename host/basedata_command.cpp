// qelhost basedata: runs command 2 and prints where its file is.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "host/message_boxes.h"
#include "host/session.h"
#include "host/text.h"

namespace {
const char kBaseDataPath[] = "d:\\tarvene\\ybdbase.dat";
const int kCommandBaseData = 2;
}  // namespace

int RunBaseDataCommand(HostSession& s) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran = s.Execute(kCommandBaseData);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran) {
        ReportLine("qelhost: command 2 is not registered or is disabled");
        return kExitUsage;
    }
    if (s.options.time) {
        char text[64];
        std::snprintf(text, sizeof text, "elapsed %.3f", seconds);
        ReportLine(text);
    }
    DWORD attr = GetFileAttributesA(kBaseDataPath);
    const bool exists = attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
    if (exists) ResultLine(ToLinuxPath(kBaseDataPath));
    if (MessageBoxWatch::Count() > 0) return kExitMessageBox;  // a failure the plug-in showed comes first
    return exists ? kExitOk : kExitNoFile;
}
