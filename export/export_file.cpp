#include "export/export_file.h"

#include <cstring>

bool CExportFile::Create(const char* pszPath) {
    // Binary: the lines carry their CR LF already. Never over another file: it may be another run's.
    m_bFailed = !m_file.Open(pszPath, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive |
                                          CFile::typeBinary);
    const DWORD error = m_bFailed ? GetLastError() : 0;
    m_bNameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return !m_bFailed;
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
    m_file.Close();
    return !m_bFailed;
}

namespace {
bool WriteToExportFile(void* pFile, const char* pData, size_t nSize) {
    return static_cast<CExportFile*>(pFile)->Write(pData, nSize);
}
}  // namespace

CExportFileWriter::CExportFileWriter(CExportFile& file, bool bThread)
    : m_writer(WriteToExportFile, &file, bThread ? SystemBlockWriterCalls() : InLineBlockWriterCalls()) {}
