// qelopen: the program the host's prefix associates with ".txt" and ".csv". It records each path
// the shell asks it to open, one UTF-8 line each, in the file QEL_OPEN_LOG names (a Linux path
// is read through Z:), else in home\opened.txt beside the host.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {
std::wstring LogPath() {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableW(L"QEL_OPEN_LOG", value, MAX_PATH * 2);
    if (n > 0 && n < MAX_PATH * 2) {
        std::wstring path(value, n);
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
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    std::string lines;
    for (int i = 1; i < argc; ++i) lines += Utf8(argv[i]) + "\n";
    LocalFree(argv);
    // Appends are atomic against other openers writing at the same time.
    HANDLE h = CreateFileW(LogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    BOOL ok = WriteFile(h, lines.data(), (DWORD)lines.size(), &written, nullptr);
    CloseHandle(h);
    return ok && written == lines.size() ? 0 : 3;
}
