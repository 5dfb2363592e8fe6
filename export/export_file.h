// The export file while a run writes it: created under a new name only, write only, shared with nobody.
// The run hands it whole lines; the first failure sticks, so a later write cannot hide it, and
// keeps the whole lines of the failed block that still fit, so a full disk leaves every line it
// could hold and no broken one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fw/block_writer.h"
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

// Blocks of whole lines reach an export file on a thread of their own while the run forms the next
// (fw/block_writer.h): the system's write, a fifth of a daily export's run, then costs the run next to
// nothing. A block given to Write stays untouched until the next Write or Settle returns; a failure is
// told at the next Write or at Settle. Without a thread (none could be started, or bThread is false)
// it writes in line.
class CExportFileWriter {
public:
    explicit CExportFileWriter(CExportFile& file, bool bThread = true);
    // Whole lines; false once any block failed to reach the file.
    bool Write(const char* pData, size_t nSize) { return m_writer.Write(pData, nSize); }
    // Every block handed over has been written: false when one failed.
    bool Settle() { return m_writer.Settle(); }

private:
    CBlockWriter m_writer;  // settles, then ends its thread, as it goes
};
