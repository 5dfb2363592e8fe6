#include "util/file_list.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "fw/filefind.h"
#include "util/folder_tree.h"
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
    FolderTreeOps ops;
    ops.list = [](const CString& folder, std::vector<FolderEntry>& entries) {
        CFileFind finder;
        for (BOOL more = finder.FindFile(folder + "*.*"); more;) {
            more = finder.FindNextFile();
            if (!finder.IsDots()) entries.push_back({finder.GetFileName(), (uint32_t)finder.GetAttributes()});
        }
    };
    ops.makeWritable = [](const CString& path) { SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL); };
    ops.deleteFile = [](const CString& path) { return DeleteFileA(path) != FALSE; };
    ops.removeFolder = [](const CString& path) { return RemoveDirectoryA(path) != FALSE; };
    return DeleteFolderTreeWith(strFolder, bRemoveItself, ops);
}

int RecycleFiles(const char* pszzPaths) {
    SHFILEOPSTRUCTA op{};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = pszzPaths;
    op.fFlags = FOF_ALLOWUNDO | FOF_SILENT;
    return SHFileOperationA(&op);
}
