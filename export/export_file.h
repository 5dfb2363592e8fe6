// The export file while a run writes it: created under a new name only, write only, shared with nobody.
// The run hands it whole lines; the first failure sticks, so a later write cannot hide it, and
// keeps the whole lines of the failed block that still fit, so a full disk leaves every line it
// could hold and no broken one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fw/file.h"
#include "fw/slim_lock.h"
#include "fw/thread.h"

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

// Blocks of whole lines reach an export file on a thread of their own while the run forms the next: the
// system's write, a fifth of a daily export's run, then costs the run next to nothing. One block is in
// flight at a time, read where the caller formed it: a block given to Write stays untouched until the
// next Write or Settle returns. The file gets what writing in line would give it (its first failure
// sticks, so nothing after a failed block is written); a failure is told at the next Write or at Settle.
// Without a thread (none could be started, or bThread is false) it writes in line. The handover is a
// slim lock and two conditions (fw/slim_lock.h): an event would cost two server round trips a block. The
// thread sees only bytes and the file and sends no message, so a plain wait for it cannot block.
class CExportFileWriter {
public:
    explicit CExportFileWriter(CExportFile& file, bool bThread = true);
    ~CExportFileWriter();  // settles, then ends the thread
    CExportFileWriter(const CExportFileWriter&) = delete;
    CExportFileWriter& operator=(const CExportFileWriter&) = delete;

    // Whole lines; false once any block failed to reach the file.
    bool Write(const char* pData, size_t nSize);
    // Every block handed over has been written: false when one failed.
    bool Settle();

private:
    static UINT WriterThread(void* pSelf);
    bool SettleLocked(std::unique_lock<CSlimLock>& hold);

    CExportFile& m_file;
    std::unique_ptr<CWinThread> m_thread;
    // Everything below under m_lock; the thread writes outside it.
    CSlimLock m_lock;
    CSlimCondition m_work;  // a block is in flight, or the thread is to end
    CSlimCondition m_done;  // the block in flight is written
    const char* m_pFlight = nullptr;
    size_t m_nFlight = 0;
    bool m_bInFlight = false;
    bool m_bFailed = false;
    bool m_bEnd = false;
};
