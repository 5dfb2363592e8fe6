/*
 * Turns wildcard patterns into string lists and deletes what such searches find. Every search loop
 * has the same shape: FindNextFile loads the current entry and tells whether another follows, so
 * the body also runs for the last one. Matches pass through one helper that either appends or
 * inserts in order. Pattern deletion builds on the file listing, while tree deletion just supplies
 * Win32 operations to the walk in DeleteFolderTreeWith.
 */
#include "util/file_list.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "fw/filefind.h"
#include "util/folder_tree.h"
#include "util/path_text.h"
#include "util/sorted_insert.h"

namespace {
// The absolute folder, with its backslash, that a pattern's matches lie in: a relative pattern is
// taken from the current folder, "." and ".." resolved. Empty when the system cannot resolve it.
CString FullFolderOf(const CString& strPattern) {
    int cut = -1;
    for (int i = 0; i < strPattern.GetLength(); ++i) {
        unsigned char c = (unsigned char)strPattern[i];
        // The second byte of a GBK character can be 0x5C, the code of a backslash, so both bytes
        // are skipped together.
        if (IsGbkLeadByte(c) && i + 1 < strPattern.GetLength()) { ++i; continue; }
        if (c == '\\' || c == '/' || c == ':') cut = i;
    }
    // Only the folder part goes through the resolver: it would drop a trailing dot of the pattern ("*.").
    CString folder = cut < 0 ? CString(".") : strPattern.Left(cut + 1);
    if (folder[folder.GetLength() - 1] == ':') folder += ".";  // "c:" alone is that drive's current folder
    // With no buffer the call returns the size needed, terminator included. The second call
    // returns the length without it, so success means got < need; anything else leaves the string
    // empty.
    DWORD need = GetFullPathNameA(folder, 0, nullptr, nullptr);
    if (need == 0) return CString();
    CString full;
    char* buf = full.GetBuffer((int)need);
    DWORD got = GetFullPathNameA(folder, need, buf, nullptr);
    full.ReleaseBuffer(got < need ? (int)got : 0);
    if (full.IsEmpty()) return full;
    // A folder given as "." resolves without a trailing backslash, and callers append the file
    // name directly.
    if (!EndsWithBackslash(full)) full += "\\";
    return full;
}

void AddEntry(CStringList& list, const CString& s, bool bSorted) {
    if (bSorted) InsertSortedNoCase(list, s);
    else list.AddTail(s);
}

int FindEntries(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted, bool bFolders) {
    list.RemoveAll();
    const CString folder = bFullPath ? FullFolderOf(strPattern) : CString();
    CFileFind finder;
    for (BOOL more = finder.FindFile(strPattern); more;) {
        more = finder.FindNextFile();
        // The comparison with FALSE makes a real bool of the BOOL, so one test serves both files
        // and folders. "." and ".." count as folders and are dropped first.
        if (finder.IsDots() || (finder.IsDirectory() != FALSE) != bFolders) continue;
        if (!bFullPath) AddEntry(list, finder.GetFileName(), bSorted);
        else AddEntry(list, folder.IsEmpty() ? finder.GetFilePath() : folder + finder.GetFileName(), bSorted);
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

// The prefix carries the position below strFolder. With folder "c:\a\" and pattern "*.txt",
// subfolder b is visited with prefix "b\": the search is "c:\a\b\*.txt" and a name entry reads
// "b\x.txt".
int FindFilesRecursive(const CString& strFolder, const CString& strPattern, CStringList& list, bool bFullPath,
                       const CString& strPrefix, bool bSorted) {
    const CString pattern = strFolder + strPrefix + strPattern;
    const CString folder = bFullPath ? FullFolderOf(pattern) : CString();
    CFileFind finder;
    for (BOOL more = finder.FindFile(pattern); more;) {
        more = finder.FindNextFile();
        if (finder.IsDirectory()) continue;
        if (!bFullPath) AddEntry(list, strPrefix + finder.GetFileName(), bSorted);
        else AddEntry(list, folder.IsEmpty() ? finder.GetFilePath() : folder + finder.GetFileName(), bSorted);
    }
    // Subfolders need a search of their own, because their names need not match the file pattern.
    // This search stays open during the recursion, one per level.
    for (BOOL more = finder.FindFile(strFolder + strPrefix + "*.*"); more;) {
        more = finder.FindNextFile();
        if (!finder.IsDirectory() || finder.IsDots()) continue;
        FindFilesRecursive(strFolder, strPattern, list, bFullPath, strPrefix + finder.GetFileName() + "\\", bSorted);
    }
    // Counts the whole list, including entries it held before the first call.
    return list.GetCount();
}

int DeleteFiles(const CString& strPattern) {
    CStringList files;
    // The names are collected before the first deletion, so no search is running while the folder
    // changes. Full paths let DeleteFileA find them.
    int found = FindFiles(strPattern, files, true, true), failed = 0;
    for (int i = 0; i < found; ++i)
        if (!DeleteFileA(files.GetAt(i))) ++failed;
    // A file that cannot be deleted, for instance a read-only one, does not stop the rest: 5 found
    // and 2 refused gives 3.
    return found - failed;
}

bool DeleteFolderTree(const CString& strFolder, bool bRemoveItself) {
    FolderTreeOps ops;
    ops.list = [](const CString& folder, std::vector<FolderEntry>& entries) {
        CFileFind finder;
        for (BOOL more = finder.FindFile(folder + "*.*"); more;) {
            more = finder.FindNextFile();
            // Without the dots test the walk would descend into the folder itself and its parent.
            if (!finder.IsDots()) entries.push_back({finder.GetFileName(), (uint32_t)finder.GetAttributes()});
        }
    };
    // Windows refuses to delete read-only entries. The result is ignored, since the deletion that
    // follows reports a failure.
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
    // FOF_ALLOWUNDO is what sends the files to the recycle bin. FOF_SILENT hides the progress
    // window, not the confirmation.
    op.fFlags = FOF_ALLOWUNDO | FOF_SILENT;
    return SHFileOperationA(&op);
}
