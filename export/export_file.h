// The export file while a run writes it: created under a new name only, write only, shared with nobody.
// The run hands it whole lines; the first failure sticks, so a later write cannot hide it, and
// keeps the whole lines of the failed block that still fit, so a full disk leaves every line it
// could hold and no broken one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fw/file.h"

class CExportFile {
public:
    // False when the file could not be made; NameTaken() then tells a name another file has.
    bool Create(const char* pszPath);
    bool NameTaken() const { return m_bNameTaken; }
    bool Write(const char* pData, size_t nSize);
    // False when the file never opened or any write failed.
    bool Close();
    bool Failed() const { return m_bFailed; }

private:
    bool CutBack();  // the file ends after the last whole write again

    CFile m_file;
    uint64_t m_nWritten = 0;
    bool m_bFailed = false;
    bool m_bNameTaken = false;
};
