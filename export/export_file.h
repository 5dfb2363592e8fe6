// The export file while a run writes it: made under a temporary name beside the final one, write only,
// shared with nobody, and given the final name only when the run ends, so a run that never ended (the
// host killed) leaves nothing that looks finished. The run hands it whole lines; the first failure
// sticks, so a later write cannot hide it, and keeps the whole lines of the failed block that still fit,
// so a full disk leaves every line it could hold and no broken one.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "fw/block_writer.h"
#include "fw/cstring.h"
#include "fw/file.h"

// What the temporary name adds to the final one. A name is taken when either form of it is another
// file's, so two runs never pick the same final or temporary name.
const char kExportTemporarySuffix[] = ".part";
CString TemporaryExportPath(const char* pszFinalPath);

// The calls the file rests on, replaceable so a test can fail the flush.
struct ExportFileCalls {
    bool (*flush)(HANDLE hFile);  // the file's bytes to the disk
};
const ExportFileCalls& SystemExportFileCalls();

class CExportFile {
public:
    explicit CExportFile(const ExportFileCalls& calls = SystemExportFileCalls()) : m_calls(calls) {}
    ~CExportFile() { Close(); }
    CExportFile(const CExportFile&) = delete;
    CExportFile& operator=(const CExportFile&) = delete;

    // Makes the file that is to be pszPath, under its temporary name; false when it could not be made.
    // NameTaken() then tells a name another file has, in either form: that file is left alone.
    bool Create(const char* pszPath);
    bool NameTaken() const { return m_bNameTaken; }
    bool Write(const char* pData, size_t nSize);
    // Flushed, closed and given its final name, whatever the run wrote. False when the file never
    // opened, a write or the flush failed (named all the same), or another file took the final name
    // meanwhile (it keeps its temporary name, the other file is left alone).
    bool Close();
    bool Failed() const { return m_bFailed; }
    // The name the file has: the temporary one until Close named it; empty when none was made.
    const CString& Path() const { return m_strPath; }

private:
    bool CutBack();  // the file ends after the last whole write again

    const ExportFileCalls m_calls;
    CFile m_file;
    CString m_strPath, m_strFinal;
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
