#include "util/file_list.h"

#include <windows.h>
#include <shellapi.h>

#include "fw/filefind.h"
#include "util/path_text.h"
#include "util/sorted_insert.h"

namespace {
void AddEntry(CStringList& list, const CString& s, bool bSorted) {
    if (bSorted) InsertSortedNoCase(list, s);
    else list.AddTail(s);
}

int FindEntries(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted, bool bFolders) {
    list.RemoveAll();
    CFileFind finder;
    for (BOOL more = finder.FindFile(strPattern); more;) {
        more = finder.FindNextFile();
        if (finder.IsDots() || (finder.IsDirectory() != FALSE) != bFolders) continue;
        AddEntry(list, bFullPath ? finder.GetFilePath() : finder.GetFileName(), bSorted);
    }
    return list.GetCount();
}
}  // namespace

int FindFiles(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted) {
    return FindEntries(strPattern, list, bFullPath, bSorted, false);
}

int FindFolders(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted) {
    return FindEntries(strPattern, list, bFullPath, bSorted, true);
}

int FindFilesRecursive(const CString& strFolder, const CString& strPattern, CStringList& list, bool bFullPath,
                       const CString& strPrefix, bool bSorted) {
    CFileFind finder;
    for (BOOL more = finder.FindFile(strFolder + strPrefix + strPattern); more;) {
        more = finder.FindNextFile();
        if (finder.IsDirectory()) continue;
        AddEntry(list, bFullPath ? finder.GetFilePath() : strPrefix + finder.GetFileName(), bSorted);
    }
    for (BOOL more = finder.FindFile(strFolder + strPrefix + "*.*"); more;) {
        more = finder.FindNextFile();
        if (!finder.IsDirectory() || finder.IsDots()) continue;
        FindFilesRecursive(strFolder, strPattern, list, bFullPath, strPrefix + finder.GetFileName() + "\\", bSorted);
    }
    return list.GetCount();
}

int DeleteFiles(const CString& strPattern) {
    CStringList files;
    int found = FindFiles(strPattern, files, true, true), failed = 0;
    for (int i = 0; i < found; ++i)
        if (!DeleteFileA(files.GetAt(i))) ++failed;
    return found - failed;
}

bool DeleteFolderTree(const CString& strFolder, bool bRemoveItself) {
    if (!EndsWithBackslash(strFolder)) return false;
    {
        CFileFind finder;
        for (BOOL more = finder.FindFile(strFolder + "*.*"); more;) {
            more = finder.FindNextFile();
            if (finder.IsDots()) continue;
            CString path = finder.GetFilePath();
            SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);  // read-only entries go too; the removal decides
            if (!finder.IsDirectory()) {
                if (!DeleteFileA(path)) return false;
            } else if (finder.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A junction leads out of the tree: remove the link, keep what it points to.
                if (!RemoveDirectoryA(path)) return false;
            } else if (!DeleteFolderTree(path + "\\", true)) {
                return false;
            }
        }
    }  // the search is closed before the folder goes
    if (!bRemoveItself) return true;
    CString folder = strFolder;
    while (EndsWithBackslash(folder)) folder = folder.Left(folder.GetLength() - 1);
    return RemoveDirectoryA(folder) != FALSE;
}

int RecycleFiles(const char* pszzPaths) {
    SHFILEOPSTRUCTA op{};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = pszzPaths;
    op.fFlags = FOF_ALLOWUNDO | FOF_SILENT;
    return SHFileOperationA(&op);
}
