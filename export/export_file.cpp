#include "export/export_file.h"

#include <cstring>

CString TemporaryExportPath(const char* pszFinalPath) { return CString(pszFinalPath) + kExportTemporarySuffix; }

const ExportFileCalls& SystemExportFileCalls() {
    static const ExportFileCalls calls = {[](HANDLE hFile) { return FlushFileBuffers(hFile) != FALSE; }};
    return calls;
}

bool CExportFile::Create(const char* pszPath) {
    m_bNameTaken = false;
    m_nWritten = 0;
    m_strPath.Empty();
    const CString temp = TemporaryExportPath(pszPath);
    // Binary: the lines carry their CR LF already. Never over another file: it may be another run's.
    m_bFailed = !m_file.Open(temp, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive |
                                       CFile::typeBinary);
    if (m_bFailed) {
        const DWORD error = GetLastError();
        m_bNameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    // The final name is looked at once the temporary is ours: a run gives its temporary up only by
    // naming its file, so one of the two names is always there to be seen.
    const DWORD attributes = GetFileAttributesA(pszPath);
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    if (attributes != INVALID_FILE_ATTRIBUTES || error != ERROR_FILE_NOT_FOUND) {
        m_bNameTaken = attributes != INVALID_FILE_ATTRIBUTES;
        m_file.Close();
        DeleteFileA(temp);  // ours, made just now
        return false;
    }
    m_strPath = temp;
    m_strFinal = pszPath;
    return true;
}

bool CExportFile::Write(const char* pData, size_t nSize) {
    if (m_bFailed || !m_file.IsOpen()) return false;
    if (m_file.Write(pData, nSize)) {
        m_nWritten += nSize;
        return true;
    }
    m_bFailed = true;
    // The block did not fit: back to the last whole write, then every whole line of the block that
    // still fits, so a nearly full disk keeps all it can hold, never a broken line.
    if (!CutBack()) return false;
    for (size_t start = 0; start < nSize;) {
        const void* pEnd = std::memchr(pData + start, '\n', nSize - start);
        const size_t end = pEnd ? (size_t)((const char*)pEnd - pData) + 1 : nSize;
        if (!m_file.Write(pData + start, end - start)) break;
        m_nWritten += end - start;
        start = end;
    }
    CutBack();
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

namespace {
bool WriteToExportFile(void* pFile, const char* pData, size_t nSize) {
    return static_cast<CExportFile*>(pFile)->Write(pData, nSize);
}
}  // namespace

CExportFileWriter::CExportFileWriter(CExportFile& file, bool bThread)
    : m_writer(WriteToExportFile, &file, bThread ? SystemBlockWriterCalls() : InLineBlockWriterCalls()) {}
