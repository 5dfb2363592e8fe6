#include "fw/profile.h"

#include <windows.h>

#include <cstring>
#include <vector>

CString ReadProfileString(const char* pszFile, const char* pszSection, const char* pszKey,
                          const char* pszDefault) {
    // The call answers size - 1 when the value was cut: grow and read again.
    for (DWORD size = 512;; size *= 2) {
        std::vector<char> buf(size);
        DWORD n = ::GetPrivateProfileStringA(pszSection, pszKey, pszDefault ? pszDefault : "", buf.data(), size,
                                             pszFile);
        if (n < size - 1 || size >= (1u << 26)) return CString(buf.data(), (int)n);
    }
}

namespace {
const size_t kMaxValueBytes = 32767;

// A value as any read gives it back: blanks at both ends and one pair of enclosing quotes dropped.
CString AsReadBack(const char* pszValue) {
    CString v(pszValue);
    int first = 0, end = v.GetLength();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < end && blank(v[first])) ++first;
    while (end > first && blank(v[end - 1])) --end;
    if (end - first >= 2 && (v[first] == '"' || v[first] == '\'') && v[end - 1] == v[first]) ++first, --end;
    return v.Mid(first, end - first);
}
}  // namespace

bool WriteProfileString(const char* pszFile, const char* pszSection, const char* pszKey, const char* pszValue) {
    if (!pszKey || !pszValue) return ::WritePrivateProfileStringA(pszSection, pszKey, pszValue, pszFile) != FALSE;
    // Wine's writer drops or cuts values of 32,767 bytes and more and still answers success, and with
    // some files it faults on them: such a value never reaches it.
    if (std::strlen(pszValue) >= kMaxValueBytes) return false;
    // Any other value is read back; where it is not what was written the previous one (or its absence) goes back.
    static const char kAbsent[] = "\x01\x02 absent \x02\x01";
    const CString previous = ReadProfileString(pszFile, pszSection, pszKey, kAbsent);
    if (::WritePrivateProfileStringA(pszSection, pszKey, pszValue, pszFile) &&
        ReadProfileString(pszFile, pszSection, pszKey, kAbsent) == AsReadBack(pszValue))
        return true;
    ::WritePrivateProfileStringA(pszSection, pszKey, previous == kAbsent ? nullptr : previous.GetString(), pszFile);
    return false;
}
