#include "basedata/ybdbase_output.h"

#include <windows.h>

#include "basedata/file_sink.h"
#include "basedata/ybdbase_write.h"
#include "fw/array.h"
#include "fw/file.h"
#include "sdk/host_call.h"
#include "sdk/module.h"

namespace {
// The temporary beside the final file under one fixed name: a run that was killed leaves at most this
// one, and the next run writes over it.
const ybd::FileTarget kTarget = {ybd::kFilePath, ybd::kTempFilePath};
const char kErrorCaption[] = "错误";
const char kFailFindBenchmark[] = "Fail to find SHHQ000001";
const char kFailOpen[] = "Fail to open file";
const char kFailWrite[] = "Fail to write file";

void ShowError(const char* pszText) { MessageBoxA(nullptr, pszText, kErrorCaption, MB_OK); }

// The final file as the replacing open would meet it, held shut for the run: a folder in the way, a
// read-only file or one another program holds fails here, before any work. No file yet is fine.
bool HoldFinalFile(const char* pszPath, CFile& final) {
    // Read-only refuses a replacing open on Windows; a process with every right (root under Wine) would
    // not be refused, so the attribute is asked first.
    const DWORD attributes = GetFileAttributesA(pszPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    if (final.Open(pszPath, CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary)) return true;
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The file is written under the temporary name and moved over the final path only once it is whole, so
// a full disk or any other failure leaves the previous file as it was. Until Commit, the temporary goes
// again.
class TempFile {
public:
    explicit TempFile(const char* pszPath) : m_pszPath(pszPath) {}
    ~TempFile() {
        m_file.Close();
        if (m_bMade) DeleteFileA(m_pszPath);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Made empty, over what a killed run left.
    bool Create() {
        m_bMade = m_file.Open(m_pszPath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive |
                                             CFile::typeBinary);
        return m_bMade;
    }
    CFile& File() { return m_file; }
    // Closed (the sink's Finish flushed it), then over the final file, whose hold goes first; false
    // leaves the old file as it was.
    bool Commit(const char* pszFinalPath, CFile& final) {
        m_file.Close();
        final.Close();
        if (!MoveFileExA(m_pszPath, pszFinalPath, MOVEFILE_REPLACE_EXISTING)) return false;
        m_bMade = false;
        return true;
    }

private:
    const char* const m_pszPath;
    CFile m_file;
    bool m_bMade = false;
};

// The job up to the written temporary; the text of its failure, or null.
const char* WriteTemporary(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, TempFile& temp,
                           const SinkCalls& calls) {
    CArray<SYBDBaseDateItem> calendar;
    if (!ybd::BuildBenchmarkCalendar(pGoodsDir, calendar)) return kFailFindBenchmark;
    BackgroundFileSink sink(temp.File(), calls);  // gone, its last write with it, before the file closes
    // False also for a file the readers would refuse (a calendar the host gave out of order).
    return ybd::WriteBaseData(pGoodsDir, pBoardDir, calendar, sink) ? nullptr : kFailWrite;
}
}  // namespace

float CYBDBaseDataOutput::CalcForwardReturn(IKlineChain* pChain, int nIndex) {
    float fReturn = ybd::kNoForwardReturn;
    TryCallHost([&] { fReturn = ybd::CalcForwardReturn(pChain, nIndex); });
    return fReturn;
}

const char* ybd::WriteBaseDataFile(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, const FileTarget& target,
                                   const SinkCalls& calls) {
    CFile final;
    TempFile temp(target.pszTempPath);
    if (!HoldFinalFile(target.pszPath, final) || !temp.Create()) return kFailOpen;
    const char* pszFailure = kFailWrite;
    try {
        pszFailure = WriteTemporary(pGoodsDir, pBoardDir, temp, calls);
    } catch (...) {
        // The host threw at the boundary (HostCallFailed), or memory ran out on the way: unwound in
        // order, the sink's thread ended with its frame, and the old file stays.
    }
    if (!pszFailure && !temp.Commit(target.pszPath, final)) pszFailure = kFailWrite;
    return pszFailure;  // the temporary and the final file's hold go here, before any message
}

void CYBDBaseDataOutput::OutputData() {
    if (const char* pszFailure =
            ybd::WriteBaseDataFile(g_pGoodsDirectory, g_pBoardDirectory, kTarget, SystemSinkCalls()))
        ShowError(pszFailure);
}
