#include "util/file_ops.h"

#include <windows.h>

#include <climits>
#include <new>
#include <utility>

#include "fw/file.h"
#include "util/folder.h"
#include "util/path_text.h"

bool CreateFileFolder(const CString& strFilePath) {
    int last = FindLastBackslash(strFilePath);
    if (last <= 0) return false;
    return CreateDirectoryPath(strFilePath.Left(last + 1));
}

bool ReadWholeFile(const CString& strPath, CByteArray& data) {
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::typeBinary)) return false;
    uint64_t length = file.GetLength();
    // SetSize takes an int, so a larger length would be cut by the cast below.
    if (length > (uint64_t)INT_MAX) return false;
    CByteArray whole;
    try {
        whole.SetSize((int)length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A short read counts as failure. The caller's array is replaced only after this test.
    if (file.Read(whole.GetData(), (size_t)length) != (size_t)length) return false;
    data = std::move(whole);
    return true;
}

bool MoveFileReplace(const CString& strSource, const CString& strTarget) {
    // One replacing move, not a delete and then a move: the target survives a move that fails.
    return MoveFileExA(strSource, strTarget, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}
