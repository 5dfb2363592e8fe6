#include "host/text.h"

#include <windows.h>

#include <cstdio>
#include <vector>

static std::string Convert(const std::string& s, UINT from, UINT to) {
    if (s.empty()) return s;
    int wn = MultiByteToWideChar(from, 0, s.data(), (int)s.size(), nullptr, 0);
    std::vector<wchar_t> w((size_t)wn);
    MultiByteToWideChar(from, 0, s.data(), (int)s.size(), w.data(), wn);
    int n = WideCharToMultiByte(to, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(to, 0, w.data(), wn, &out[0], n, nullptr, nullptr);
    return out;
}

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, 936, CP_UTF8); }
std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, CP_UTF8, 936); }

void ReportLine(const std::string& utf8) {
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}
void ResultLine(const std::string& utf8) {
    std::fprintf(stdout, "%s\n", utf8.c_str());
    std::fflush(stdout);
}
