// Facts about one file: existence, size, times, the read-only bit.
#pragma once
#include <windows.h>

#include <cstdint>

#include "fw/cstring.h"

// The first match of a search for the path decides: true when it is not a folder.
bool FileExists(const CString& strPath);
bool QueryFileSize(const CString& strPath, uint64_t* pnSize);
// Size of the first match that is not a folder: low 32 bits, or INVALID_FILE_SIZE (-1) when none.
DWORD GetFileLength(const CString& strPath);
uint64_t GetFileLength64(const CString& strPath);  // 0 when none

// Which time: 0 creation, 1 last write, 2 last access. Local time as YYYYMMDD and HHMMSS, with the
// zone's offset on that date (summer or winter time), the same rule both ways.
bool GetFileTimeYmd(const CString& strPath, int nWhich, int* pnDate, int* pnTime);
bool GetFileTimeLocal(const CString& strPath, int nWhich, FILETIME* pTime);
// Sets all three times to the local date and time, clamped to 19700102..20371230 and 235959.
// Throws COleException: E_FAIL for a month, day, hour, minute or second out of range,
// E_INVALIDARG for a time that does not convert (such as 31 February). The file is closed first.
bool SetFileTimeYmd(const CString& strPath, int nUnused, int nDate, int nTime);

// Result: -1 when the attributes cannot be read, else that of setting them.
BOOL SetReadOnly(const CString& strPath);
BOOL ClearReadOnly(const CString& strPath);
