#include "fw/profile.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "fw/handle.h"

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

namespace {
// A save holds the lock for a few milliseconds; a holder that hangs longer costs this much once.
const DWORD kLockWaitMs = 10000;

// Held for one read or save. Any user's process may take it: hosts of several sessions can share a folder.
class CProfileLock {
public:
    explicit CProfileLock(const char* pszName) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
        // Everyone may wait on it and release it; each process asks for just that.
        const DWORD access = SYNCHRONIZE | MUTEX_MODIFY_STATE;
        ::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                               &sa.lpSecurityDescriptor, nullptr);
        static_assert((SYNCHRONIZE | MUTEX_MODIFY_STATE) == 0x00100001, "the access the descriptor grants");
        m_mutex.Attach(::CreateMutexExA(&sa, pszName, 0, access));
        if (sa.lpSecurityDescriptor) ::LocalFree(sa.lpSecurityDescriptor);
        if (!m_mutex.IsValid()) return;
        // Abandoned: a process ended while it held the lock; the file is one save's all the same.
        const DWORD wait = ::WaitForSingleObject(m_mutex, kLockWaitMs);
        m_bHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~CProfileLock() {
        if (m_bHeld) ::ReleaseMutex(m_mutex);
    }
    CProfileLock(const CProfileLock&) = delete;
    CProfileLock& operator=(const CProfileLock&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    CHandle m_mutex;
    bool m_bHeld = false;
};

// What the platform keeps of the file goes, written first where it holds writes back. It trusts what it
// keeps while the file, seconds old, shows the same write time, and another host's file can: a copy keeps
// its source's time.
void ForgetProfile(const char* pszFile) { ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, pszFile); }

bool FlushToDisk(const char* pszPath) {
    CHandle file(::CreateFileA(pszPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid() && ::FlushFileBuffers(file);
}
}  // namespace

bool ReadProfileKeys(const char* pszLock, const char* pszFile, const char* pszSection, const char* const* keys,
                     CString* values, int nCount) {
    const CProfileLock lock(pszLock);
    ForgetProfile(pszFile);
    for (int i = 0; i < nCount; ++i) values[i] = ReadProfileString(pszFile, pszSection, keys[i]);
    return lock.IsHeld();
}

bool WriteProfileKeys(const char* pszLock, const char* pszFile, const char* pszSection, const char* const* keys,
                      const CString* values, int nCount) {
    const CProfileLock lock(pszLock);
    if (!lock.IsHeld()) return false;
    // The platform's writer refuses a read-only file; a process with every right (root under Wine) would not.
    const DWORD attributes = ::GetFileAttributesA(pszFile);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    const CString temp = CString(pszFile) + ".tmp";
    // What a killed save left goes first; no file yet is an empty start, as the profile functions make one.
    ::DeleteFileA(temp);
    if (!::CopyFileA(pszFile, temp, TRUE) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        ::DeleteFileA(temp);  // a copy cut short
        return false;
    }
    ForgetProfile(temp);
    for (int i = 0; i < nCount; ++i) WriteProfileString(temp, pszSection, keys[i], values[i]);
    ForgetProfile(temp);
    const bool replaced = FlushToDisk(temp) &&
                          ::MoveFileExA(temp, pszFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) ::DeleteFileA(temp);
    ForgetProfile(pszFile);
    return replaced;
}
