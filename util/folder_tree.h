// Deleting a folder tree over injected file-system operations, so the walk is seen without the system.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "fw/cstring.h"

struct FolderEntry {
    CString name;         // without the folder
    uint32_t attributes;  // as the search reports them
};

struct FolderTreeOps {
    // The entries of the folder (its path ends with a backslash), without "." and "..".
    std::function<void(const CString& folder, std::vector<FolderEntry>& entries)> list;
    std::function<void(const CString& path)> makeWritable;   // read-only entries go too
    std::function<bool(const CString& path)> deleteFile;
    std::function<bool(const CString& path)> removeFolder;   // an empty folder, or a junction's link
};

// Deletes what the folder holds and with bRemoveItself the folder itself; a path without its trailing
// backslash is refused. A folder that is a reparse point is unlinked, never entered.
bool DeleteFolderTreeWith(const CString& strFolder, bool bRemoveItself, const FolderTreeOps& ops);
