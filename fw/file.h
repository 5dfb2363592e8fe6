// CFile: owns one file handle. Failures are results, never exceptions.
#pragma once
#include <windows.h>

#include <cstdint>

#include "fw/handle.h"

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002,
        shareExclusive = 0x0010, shareDenyWrite = 0x0020, shareDenyNone = 0x0040,
        modeCreate = 0x1000,   // create, or empty an existing file
        modeCreateNew = 0x2000,  // ours: create only when the name is new (else ERROR_FILE_EXISTS)
        modeTemporary = 0x4000,  // ours: kept in memory where the system can, deleted when closed
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = FILE_BEGIN, current = FILE_CURRENT, end = FILE_END };

    CFile() = default;

    bool Open(const char* pszPath, unsigned nOpenFlags);
    bool Write(const void* pData, size_t nCount);  // false on a short or failed write
    size_t Read(void* pData, size_t nCount);
    bool Seek(int64_t nOffset, SeekPosition from);
    uint64_t GetLength() const;
    void Close() { m_hFile.Close(); }
    bool IsOpen() const { return m_hFile.IsValid(); }
    HANDLE GetHandle() const { return m_hFile; }

private:
    CHandle m_hFile;
};
