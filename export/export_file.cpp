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
    if (!bThread) return;
    // Next to no stack: a small reservation leaves a crowded address space its room.
    CWinThread* pThread = AfxBeginThread(WriterThread, this, THREAD_PRIORITY_NORMAL, 64 * 1024,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED);
    if (!pThread) return;
    pThread->m_bAutoDelete = FALSE;  // waited for to the end
    m_thread.reset(pThread);
    pThread->ResumeThread();
}

CExportFileWriter::~CExportFileWriter() {
    if (!m_thread) return;
    AcquireSRWLockExclusive(&m_lock);
    SettleLocked();
    m_bEnd = true;
    ReleaseSRWLockExclusive(&m_lock);
    WakeConditionVariable(&m_work);
    WaitForSingleObject(m_thread->m_hThread, INFINITE);
}

UINT CExportFileWriter::WriterThread(void* pSelf) {
    auto* self = static_cast<CExportFileWriter*>(pSelf);
    AcquireSRWLockExclusive(&self->m_lock);
    for (;;) {
        while (!self->m_bInFlight && !self->m_bEnd) SleepConditionVariableSRW(&self->m_work, &self->m_lock, INFINITE, 0);
        if (self->m_bEnd) break;
        const char* pData = self->m_pFlight;
        const size_t nSize = self->m_nFlight;
        ReleaseSRWLockExclusive(&self->m_lock);
        const bool bWritten = self->m_file.Write(pData, nSize);
        AcquireSRWLockExclusive(&self->m_lock);
        if (!bWritten) self->m_bFailed = true;
        self->m_bInFlight = false;
        WakeConditionVariable(&self->m_done);
    }
    ReleaseSRWLockExclusive(&self->m_lock);
    return 0;
}

bool CExportFileWriter::SettleLocked() {
    while (m_bInFlight) SleepConditionVariableSRW(&m_done, &m_lock, INFINITE, 0);
    return !m_bFailed;
}

bool CExportFileWriter::Settle() {
    AcquireSRWLockExclusive(&m_lock);
    const bool bWritten = SettleLocked();
    ReleaseSRWLockExclusive(&m_lock);
    return bWritten;
}

bool CExportFileWriter::Write(const char* pData, size_t nSize) {
    if (!m_thread) {
        m_bFailed = m_bFailed || !m_file.Write(pData, nSize);
        return !m_bFailed;
    }
    AcquireSRWLockExclusive(&m_lock);
    const bool bWritten = SettleLocked();  // the block before is written
    if (bWritten) {
        m_pFlight = pData;
        m_nFlight = nSize;
        m_bInFlight = true;
    }
    ReleaseSRWLockExclusive(&m_lock);
    if (bWritten) WakeConditionVariable(&m_work);
    return bWritten;
}
