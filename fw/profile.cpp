#include "fw/profile.h"

#include <windows.h>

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

bool WriteProfileString(const char* pszFile, const char* pszSection, const char* pszKey, const char* pszValue) {
    return ::WritePrivateProfileStringA(pszSection, pszKey, pszValue, pszFile) != FALSE;
}
