#include "util/privileged.h"

#include <winioctl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/junction_walk.h"
#include "util/reparse_data.h"
#include "fw/handle.h"

static_assert(kReparseTagMountPoint == IO_REPARSE_TAG_MOUNT_POINT, "the junction tag");

namespace {
const size_t kReparseBufferSize = 16384;

bool EnablePrivilege(const char* pszName) {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken)) return false;
    CHandle token(hToken);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueA(nullptr, pszName, &tp.Privileges[0].Luid)) return false;
    return AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

// Reads the junction's substitute name into ANSI text; false when it is none or does not convert.
bool ReadJunction(const CString& strFolder, std::string& target) {
    const CHandle folder = OpenWithBackupPrivilege(strFolder, false);
    if (!folder.IsValid()) return false;
    std::vector<BYTE> buf(kReparseBufferSize);
    DWORD got = 0;
    if (!DeviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), (DWORD)buf.size(), &got, nullptr))
        return false;
    std::u16string name;
    if (!ReadMountPointSubstitute(buf.data(), got < buf.size() ? got : buf.size(), name)) return false;
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 units");
    const WCHAR* units = reinterpret_cast<const WCHAR*>(name.c_str());
    const int chars = (int)name.size();
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, units, chars, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    target.assign((size_t)n, 0);
    return WideCharToMultiByte(CP_THREAD_ACP, 0, units, chars, &target[0], n, nullptr, &lossy) == n && !lossy;
}
}  // namespace

CHandle OpenWithBackupPrivilege(const CString& strPath, bool bWrite) {
    EnablePrivilege(bWrite ? "SeRestorePrivilege" : "SeBackupPrivilege");
    return CHandle(CreateFileA(strPath, bWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

void GetJunctionTarget(const CString& strPath, char* pszOut, size_t nSize) {
    JunctionQueries queries;
    queries.attributes = [](const CString& p) { return (uint32_t)GetFileAttributesA(p); };
    queries.readJunction = ReadJunction;
    WalkToJunction(strPath, queries, pszOut, nSize);
}
