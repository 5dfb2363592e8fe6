#include "util/folder_tree.h"

#include "util/junction_walk.h"
#include "util/path_text.h"

bool DeleteFolderTreeWith(const CString& strFolder, bool bRemoveItself, const FolderTreeOps& ops) {
    if (!EndsWithBackslash(strFolder)) return false;
    std::vector<FolderEntry> entries;
    ops.list(strFolder, entries);  // listed whole first: no search is open while its folder changes
    for (const FolderEntry& e : entries) {
        const CString path = strFolder + e.name;
        ops.makeWritable(path);
        if (!(e.attributes & kAttrDirectory)) {
            if (!ops.deleteFile(path)) return false;
        } else if (e.attributes & kAttrReparsePoint) {
            // A junction leads out of the tree: remove the link, keep what it points to.
            if (!ops.removeFolder(path)) return false;
        } else if (!DeleteFolderTreeWith(path + "\\", true, ops)) {
            return false;
        }
    }
    if (!bRemoveItself) return true;
    CString folder = strFolder;
    while (EndsWithBackslash(folder)) folder = folder.Left(folder.GetLength() - 1);
    return ops.removeFolder(folder);
}
