// CFileFind: one wildcard search; owns its find handle.
#pragma once
#include <windows.h>
#include <cstdint>
#include "fw/cstring.h"
#include "fw/handle.h"

class CFileFind {
public:
    CFileFind() = default;

    BOOL FindFile(const char* pszPattern = "*.*");  // true when a first entry exists
    BOOL FindNextFile();                             // true while more entries follow the current one
    void Close();

    CString GetFileName() const { return CString(m_found.cFileName); }
    CString GetFilePath() const { return m_strRoot + m_found.cFileName; }
    uint64_t GetLength() const { return ((uint64_t)m_found.nFileSizeHigh << 32) | m_found.nFileSizeLow; }
    DWORD GetAttributes() const { return m_found.dwFileAttributes; }
    BOOL IsDirectory() const { return (m_found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    BOOL IsDots() const;

private:
    CFindHandle m_hFind;
    WIN32_FIND_DATAA m_found{};   // the current entry
    WIN32_FIND_DATAA m_next{};    // the one FindNextFile moves to
    bool m_bHasNext = false;
    CString m_strRoot;            // folder part of the pattern, with its backslash
};
