// The export file while a run writes it: created or emptied, write only, shared with nobody.
// The run hands it whole lines; the first failure sticks, so a later write cannot hide it, and
// cuts the file back to the last whole write, so a full disk leaves no broken line behind.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fw/file.h"

class CExportFile {
public:
    bool Create(const char* pszPath);
    bool Write(const char* pData, size_t nSize);
    // False when the file never opened or any write failed.
    bool Close();
    bool Failed() const { return m_bFailed; }

private:
    CFile m_file;
    uint64_t m_nWritten = 0;
    bool m_bFailed = false;
};
