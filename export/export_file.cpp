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

CExportFileWriter::CExportFileWriter(CExportFile& file, bool bThread) : m_file(file) {
    if (bThread) m_thread.reset(BeginHelperThread(WriterThread, this));  // waited for to the end
}

CExportFileWriter::~CExportFileWriter() {
    if (!m_thread) return;
    {
        std::unique_lock<CSlimLock> hold(m_lock);
        SettleLocked(hold);
        m_bEnd = true;
    }
    m_work.notify_one();
    WaitForSingleObject(m_thread->m_hThread, INFINITE);
}

UINT CExportFileWriter::WriterThread(void* pSelf) {
    auto* self = static_cast<CExportFileWriter*>(pSelf);
    std::unique_lock<CSlimLock> hold(self->m_lock);
    for (;;) {
        self->m_work.wait(hold, [self] { return self->m_bInFlight || self->m_bEnd; });
        if (self->m_bEnd) return 0;
        const char* pData = self->m_pFlight;
        const size_t nSize = self->m_nFlight;
        hold.unlock();
        const bool bWritten = self->m_file.Write(pData, nSize);
        hold.lock();
        if (!bWritten) self->m_bFailed = true;
        self->m_bInFlight = false;
        self->m_done.notify_one();
    }
}

bool CExportFileWriter::SettleLocked(std::unique_lock<CSlimLock>& hold) {
    m_done.wait(hold, [this] { return !m_bInFlight; });
    return !m_bFailed;
}

bool CExportFileWriter::Settle() {
    std::unique_lock<CSlimLock> hold(m_lock);
    return SettleLocked(hold);
}

bool CExportFileWriter::Write(const char* pData, size_t nSize) {
    if (!m_thread) {
        m_bFailed = m_bFailed || !m_file.Write(pData, nSize);
        return !m_bFailed;
    }
    {
        std::unique_lock<CSlimLock> hold(m_lock);
        if (!SettleLocked(hold)) return false;  // the block before is written
        m_pFlight = pData;
        m_nFlight = nSize;
        m_bInFlight = true;
    }
    m_work.notify_one();
    return true;
}
