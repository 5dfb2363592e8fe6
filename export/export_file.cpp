#include "export/export_file.h"

#include <cstring>

CString TemporaryExportPath(const char* pszFinalPath) {
    return CString(pszFinalPath) + exportformat::kTemporarySuffix;
}

const ExportFileCalls& SystemExportFileCalls() {
    static const ExportFileCalls calls = {[](HANDLE hFile) { return FlushFileBuffers(hFile) != FALSE; }};
    return calls;
}

CreateResult CExportFile::Create(const char* pszPath) {
    m_nWritten = 0;
    m_strPath.Empty();
    const CString temp = TemporaryExportPath(pszPath);
    // Binary: the lines carry their CR LF already. Never over another file: it may be another run's.
    m_bFailed = !m_file.Open(temp, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive |
                                       CFile::typeBinary);
    if (m_bFailed) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::kNameTaken
                                                                           : CreateResult::kFailed;
    }
    // The final name is looked at once the temporary is ours: a run gives its temporary up only by
    // naming its file, so one of the two names is always there to be seen.
    const DWORD attributes = GetFileAttributesA(pszPath);
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    if (attributes != INVALID_FILE_ATTRIBUTES || error != ERROR_FILE_NOT_FOUND) {
        m_file.Close();
        DeleteFileA(temp);  // ours, made just now
        return attributes != INVALID_FILE_ATTRIBUTES ? CreateResult::kNameTaken : CreateResult::kFailed;
    }
    m_strPath = temp;
    m_strFinal = pszPath;
    return CreateResult::kCreated;
}

namespace {
// One call for a whole block: a 32-bit process's block always fits WriteFile's count.
bool WriteWhole(HANDLE hFile, const char* pData, size_t nSize) {
    static_assert(sizeof(size_t) <= sizeof(DWORD), "a block's size is a WriteFile count");
    DWORD written = 0;
    return WriteFile(hFile, pData, (DWORD)nSize, &written, nullptr) && written == nSize;
}
}  // namespace

bool CExportFile::WriteBlock(void* pFile, const char* pData, size_t nSize) {
    CExportFile& self = *static_cast<CExportFile*>(pFile);
    if (self.m_bFailed || !self.m_file.IsOpen()) return false;
    const HANDLE hFile = self.m_file.GetHandle();
    if (WriteWhole(hFile, pData, nSize)) {
        self.m_nWritten += nSize;
        return true;
    }
    self.m_bFailed = true;
    // The block did not fit: back to the last whole write, then every whole line of the block that
    // still fits, so a nearly full disk keeps all it can hold, never a broken line.
    if (!self.CutBack()) return false;
    for (size_t start = 0; start < nSize;) {
        const void* pEnd = std::memchr(pData + start, '\n', nSize - start);
        const size_t end = pEnd ? (size_t)((const char*)pEnd - pData) + 1 : nSize;
        if (!WriteWhole(hFile, pData + start, end - start)) break;
        self.m_nWritten += end - start;
        start = end;
    }
    self.CutBack();
    return false;
}

bool CExportFile::CutBack() {
    return m_file.Seek((int64_t)m_nWritten, CFile::begin) && SetEndOfFile(m_file.GetHandle());
}

bool CExportFile::Close() {
    if (!m_file.IsOpen()) return false;
    if (!m_calls.flush(m_file.GetHandle())) m_bFailed = true;
    m_file.Close();
    // Without MOVEFILE_REPLACE_EXISTING: a file that took the final name meanwhile is never replaced.
    if (MoveFileExA(m_strPath, m_strFinal, 0)) m_strPath = m_strFinal;
    else m_bFailed = true;
    return !m_bFailed;
}
