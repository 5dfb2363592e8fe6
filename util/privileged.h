// Opening with backup rights, and where a folder junction leads.
#pragma once
#include <windows.h>

#include <cstddef>

#include "fw/cstring.h"
#include "fw/handle.h"

// Enables the restore (bWrite) or backup privilege, then opens the existing file or folder itself
// (a reparse point is not followed), unshared. An owner of no handle on failure.
CHandle OpenWithBackupPrivilege(const CString& strPath, bool bWrite);
// The path as seen through the first junction above it ("c:\j\sub\f" with c:\j -> d:\t gives
// "d:\t\sub\f"). Empty when no junction is found or the result does not fit the buffer.
void GetJunctionTarget(const CString& strPath, char* pszOut, size_t nSize);
