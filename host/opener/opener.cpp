// qelopen: the program the host's prefix associates with ".txt" and ".csv". It records each path
// the shell asks it to open, one UTF-8 line each, in the file QEL_OPEN_LOG names (a Linux path
// is read through Z:), else in home\opened.txt beside the host. When QEL_OPEN_WITH names a program
// (qelhost show sets Notepad), each file then opens in it for the person to read.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "fw/handle.h"

namespace {
std::wstring Env(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

std::wstring LogPath() {
    std::wstring path = Env(L"QEL_OPEN_LOG");
    if (!path.empty()) {
        if (path[0] == L'/') {
            for (wchar_t& c : path)
                if (c == L'/') c = L'\\';
            path = L"Z:" + path;
        }
        return path;
    }
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + L"..\\home\\opened.txt";
}

std::string Utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

// Appends are atomic against other openers writing at the same time.
bool Record(const std::string& lines) {
    CHandle h(CreateFileW(LogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsValid()) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, lines.data(), (DWORD)lines.size(), &written, nullptr);
    return ok && written == lines.size();
}

void View(const std::wstring& viewer, const std::wstring& file) {
    std::wstring command = viewer + L" \"" + file + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Out of the host's job where it may, so the host does not wait at its exit for the person.
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si,
                       &pi) ||
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CHandle thread(pi.hThread), process(pi.hProcess);  // not waited for
    }
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    std::string lines;
    for (int i = 1; i < argc; ++i) lines += Utf8(argv[i]) + "\n";
    const bool recorded = Record(lines);
    const std::wstring viewer = Env(L"QEL_OPEN_WITH");
    if (!viewer.empty())
        for (int i = 1; i < argc; ++i) View(viewer, argv[i]);
    LocalFree(argv);
    return recorded ? 0 : 2;
}
