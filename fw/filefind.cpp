#include "fw/filefind.h"

#include <cstring>

// Like the framework's finder: FindFile fetches the first entry ahead, and each FindNextFile
// makes the fetched entry current and says whether another one follows.
BOOL CFileFind::FindFile(const char* pszPattern) {
    Close();
    if (!pszPattern) pszPattern = "*.*";
    m_hFind.Attach(FindFirstFileA(pszPattern, &m_next));
    if (!m_hFind.IsValid()) return FALSE;
    m_bHasNext = true;
    CString pattern(pszPattern);
    int cut = -1;
    for (int i = 0, step, n = pattern.GetLength(); i < n; i += step) {
        step = GbkCharLength(pattern, i, n);
        if (step == 1 && (pattern[i] == '\\' || pattern[i] == '/' || pattern[i] == ':')) cut = i;
    }
    m_strRoot = pattern.Left(cut + 1);
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!m_hFind.IsValid() || !m_bHasNext) return FALSE;
    m_found = m_next;
    m_bHasNext = ::FindNextFileA(m_hFind, &m_next) != 0;
    return m_bHasNext;
}

void CFileFind::Close() {
    m_hFind.Close();
    m_bHasNext = false;
}

BOOL CFileFind::IsDots() const {
    return IsDirectory() && (std::strcmp(m_found.cFileName, ".") == 0 || std::strcmp(m_found.cFileName, "..") == 0);
}
