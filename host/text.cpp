/*
 * Converts text between UTF-8 and code page 936 by way of UTF-16, prints lines, and maps Windows
 * paths to Linux ones. The conversions share Convert, and GbkToUtf8 and Utf8ToGbk return an empty
 * string when it fails. ToLinuxPath falls back on the plain UTF-8 conversion wherever Wine gives
 * no answer.
 */
#include "host/text.h"

#include <windows.h>

#include <cstdio>
#include <vector>

// Strict: false on bytes that are not `from` text or on a character `to` lacks, where the loose way
// substitutes. Strict only toward a code page (UTF-8 takes no default character).
static bool Convert(const std::string& s, UINT from, UINT to, bool strict, std::string& out) {
    out.clear();
    if (s.empty()) return true;
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    // Each direction is called twice, first with no buffer to learn the length, then to fill one
    // of that size. The length is passed explicitly, so no terminating zero is counted or needed.
    int wn = MultiByteToWideChar(from, flags, s.data(), (int)s.size(), nullptr, 0);
    if (wn <= 0) return false;
    std::vector<wchar_t> w((size_t)wn);
    MultiByteToWideChar(from, flags, s.data(), (int)s.size(), w.data(), wn);
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(to, 0, w.data(), wn, nullptr, 0, nullptr, strict ? &usedDefault : nullptr);
    if (n <= 0 || usedDefault) return false;
    out.assign((size_t)n, '\0');
    WideCharToMultiByte(to, 0, w.data(), wn, &out[0], n, nullptr, nullptr);
    return true;
}

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    Convert(gbk, 936, CP_UTF8, false, out);
    return out;
}
std::string Utf8ToGbk(const std::string& utf8) {
    std::string out;
    Convert(utf8, CP_UTF8, 936, false, out);
    return out;
}
bool Utf8ToGbkChecked(const std::string& utf8, std::string& gbk) { return Convert(utf8, CP_UTF8, 936, true, gbk); }

void ReportLine(const std::string& utf8) {
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}
void ResultLine(const std::string& utf8) {
    std::fprintf(stdout, "%s\n", utf8.c_str());
    std::fflush(stdout);
}

std::string ToLinuxPath(const std::string& windowsPath) {
    typedef char*(__cdecl * UnixNameFn)(const wchar_t*);
    // Looked up by name because only Wine's kernel32 exports it; elsewhere the pointer is null and
    // the caller gets the UTF-8 text. Being static, the lookup runs once.
    static UnixNameFn unixName =
        (UnixNameFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    std::string utf8 = GbkToUtf8(windowsPath);
    if (!unixName || windowsPath.empty()) return utf8;
    // A length of -1 makes the conversion include the terminating zero, which the Wine function
    // needs to find the end.
    int wn = MultiByteToWideChar(936, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> w((size_t)wn);
    MultiByteToWideChar(936, 0, windowsPath.c_str(), -1, w.data(), wn);
    char* p = unixName(w.data());
    if (!p) return utf8;
    std::string out(p);  // Wine hands out UTF-8 in a UTF-8 locale
    // Wine allocates the result on the process heap and leaves it to the caller to free, so it is
    // copied into out first.
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

bool EndsWithBackslash(const std::string& gbk) {
    bool last = false;
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = (unsigned char)gbk[i];
        last = c == '\\';
        // Skipping the trail byte keeps it from being tested: for 0x81 0x5C, last is set false by
        // the lead and the loop ends there, while 0x41 0x5C ends with last true.
        if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ++i;  // a lead byte and its trail
    }
    return last;
}
