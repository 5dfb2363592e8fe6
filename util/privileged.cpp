#include "util/privileged.h"

#include <winioctl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/junction_walk.h"
#include "util/scoped_handle.h"

namespace {
const size_t kReparseBufferSize = 16384;

bool EnablePrivilege(const char* pszName) {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken)) return false;
    ScopedHandle token(hToken);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueA(nullptr, pszName, &tp.Privileges[0].Luid)) return false;
    return AdjustTokenPrivileges(token.h, FALSE, &tp, sizeof tp, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

// Mount-point reparse data: tag, length, reserved, then the name offsets and the names.
struct MountPointData {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};
static_assert(offsetof(MountPointData, PathBuffer) == 16, "names start at offset 16");

// Reads the junction's substitute name into ANSI text; false when it is none or does not convert.
bool ReadJunction(const CString& strFolder, std::string& target) {
    ScopedHandle folder(OpenWithBackupPrivilege(strFolder, false));
    if (!folder.IsValid()) return false;
    std::vector<BYTE> buf(kReparseBufferSize);
    DWORD got = 0;
    if (!DeviceIoControl(folder.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), (DWORD)buf.size(), &got, nullptr))
        return false;
    const auto* data = (const MountPointData*)buf.data();
    if (got < offsetof(MountPointData, PathBuffer) || data->ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) return false;
    // The name's place comes from the record, checked against what the read returned.
    size_t first = offsetof(MountPointData, PathBuffer) + data->SubstituteNameOffset;
    size_t bytes = data->SubstituteNameLength;
    if (first + bytes > got) return false;
    const WCHAR* name = (const WCHAR*)(buf.data() + first);
    int chars = (int)(bytes / sizeof(WCHAR));
    for (int i = 0; i < chars; ++i)
        if (!name[i]) chars = i;
    if (chars == 0) return false;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, name, chars, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    target.assign((size_t)n, 0);
    return WideCharToMultiByte(CP_THREAD_ACP, 0, name, chars, &target[0], n, nullptr, &lossy) == n && !lossy;
}
}  // namespace

HANDLE OpenWithBackupPrivilege(const CString& strPath, bool bWrite) {
    EnablePrivilege(bWrite ? "SeRestorePrivilege" : "SeBackupPrivilege");
    return CreateFileA(strPath, bWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void GetJunctionTarget(const CString& strPath, char* pszOut, size_t nSize) {
    JunctionQueries queries;
    queries.attributes = [](const CString& p) { return (uint32_t)GetFileAttributesA(p); };
    queries.readJunction = ReadJunction;
    WalkToJunction(strPath, queries, pszOut, nSize);
}
