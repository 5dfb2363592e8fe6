// The export file while a run writes it: made under a temporary name beside the final one, write only,
// shared with nobody, and given the final name only when the run ends, so a run that never ended (the
// host killed) leaves nothing that looks finished. Its writer hands it whole lines; the first failure
// sticks, so a later write cannot hide it, and keeps the whole lines of the failed block that still fit,
// so a full disk leaves every line it could hold and no broken one.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "export/export_format.h"
#include "export/export_run.h"
#include "fw/cstring.h"
#include "fw/file.h"

// The final name with exportformat::kTemporarySuffix. A name is taken when either form of it is another
// file's, so two runs never pick the same final or temporary name.
CString TemporaryExportPath(const char* pszFinalPath);

// The calls the file rests on, replaceable so a test can fail the flush.
struct ExportFileCalls {
    bool (*flush)(HANDLE hFile);  // the file's bytes to the disk
};
const ExportFileCalls& SystemExportFileCalls();

class CExportFile final : public ExportTarget {
public:
    explicit CExportFile(const ExportFileCalls& calls = SystemExportFileCalls()) : m_calls(calls) {}
    ~CExportFile() override { Close(); }
    CExportFile(const CExportFile&) = delete;
    CExportFile& operator=(const CExportFile&) = delete;

    // Makes the file that is to be pszPath, under its temporary name. kNameTaken: another file has the
    // name in either form, and is left alone.
    CreateResult Create(const char* pszPath) override;
    // A block writer's target (fw/block_writer.h): pFile is the CExportFile.
    static bool WriteBlock(void* pFile, const char* pData, size_t nSize);
    bool Write(const char* pData, size_t nSize) { return WriteBlock(this, pData, nSize); }
    // Flushed, closed and given its final name, whatever the run wrote. False when the file never
    // opened, a write or the flush failed (named all the same), or another file took the final name
    // meanwhile (it keeps its temporary name, the other file is left alone).
    bool Close() override;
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
};
