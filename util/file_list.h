// File lists, deleting by pattern and by tree, recycling. Folder paths end with a backslash.
#pragma once
#include "fw/stringlist.h"

// Empty the list, then add every file (or folder) match of the pattern: full path or name,
// sorted case-insensitively or in search order. The result is the list's count. A full path is
// absolute: a relative pattern counts from the current folder, "." and ".." resolved.
int FindFiles(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted);
int FindFolders(const CString& strPattern, CStringList& list, bool bFullPath, bool bSorted);
// Adds (without emptying) the file matches of folder + prefix + pattern and of every subfolder
// below it; entries are full paths or prefix + name. The first call passes an empty prefix.
int FindFilesRecursive(const CString& strFolder, const CString& strPattern, CStringList& list, bool bFullPath,
                       const CString& strPrefix, bool bSorted);
// Deletes the files matching the pattern; the result is how many went.
int DeleteFiles(const CString& strPattern);

// Deletes what the folder holds, read-only entries too, and with bRemoveItself the folder itself.
// A path without its trailing backslash is refused. Junctions below are unlinked, not entered.
bool DeleteFolderTree(const CString& strFolder, bool bRemoveItself);
// Moves the paths (each ends with a zero byte, the list with a second one) to the recycle bin;
// the result is the shell's code (0 on success). The shell may ask for confirmation.
int RecycleFiles(const char* pszzPaths);
