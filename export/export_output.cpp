/*
 * Writes blocks to the export file and counts the bytes of each success, so a failed block can be
 * cut off at that count.
 */
#include "export/export_output.h"

bool CExportFile::Create(const char* pszPath) {
    // Binary: the lines carry their CR LF already.
    m_bFailed = !m_file.Open(pszPath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive |
                                          CFile::typeBinary);
    return !m_bFailed;
}

bool CExportFile::Write(const char* pData, size_t nSize) {
    if (m_bFailed || !m_file.IsOpen()) return false;
    if (m_file.Write(pData, nSize)) {
        m_nWritten += nSize;
        return true;
    }
    m_bFailed = true;
    // SetEndOfFile cuts at the file pointer, hence the Seek first: 300 bytes counted, 40 more
    // written, back to 300.
    if (m_file.Seek((int64_t)m_nWritten, CFile::begin)) SetEndOfFile(m_file.GetHandle());
    return false;
}

bool CExportFile::Close() {
    if (!m_file.IsOpen()) return false;
    m_file.Close();
    // The flag outlasts the handle, so Failed still answers after closing.
    return !m_bFailed;
}
