#include "basedata/ybdbase_output.h"

#include <windows.h>

#include "basedata/file_sink.h"
#include "basedata/ybdbase_write.h"
#include "fw/array.h"
#include "fw/file.h"
#include "sdk/host_call.h"
#include "sdk/module.h"

namespace {
const char kErrorCaption[] = "错误";
const char kFailFindBenchmark[] = "Fail to find SHHQ000001";
const char kFailOpen[] = "Fail to open file";
const char kFailWrite[] = "Fail to write file";
// Beside the final file under one fixed name: a run that was killed leaves at most this one, and the
// next run writes over it.
const char kTempPath[] = "d:\\tarvene\\ybdbase.dat.tmp";

void ShowError(const char* pszText) { MessageBoxA(nullptr, pszText, kErrorCaption, MB_OK); }

// The final file as the replacing open would meet it, held shut for the run: a folder in the way, a
// read-only file or one another program holds fails here, before any work. No file yet is fine.
bool HoldFinalFile(CFile& final) {
    // Read-only refuses a replacing open on Windows; a process with every right (root under Wine) would
    // not be refused, so the attribute is asked first.
    const DWORD attributes = GetFileAttributesA(ybd::kFilePath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    if (final.Open(ybd::kFilePath, CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary)) return true;
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The file is written under kTempPath and moved over the final path only once it is whole, so a full
// disk or any other failure leaves the previous file as it was. Until Commit, the temporary goes again.
class TempFile {
public:
    ~TempFile() {
        m_file.Close();
        if (m_bMade) DeleteFileA(kTempPath);
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Made empty, over what a killed run left.
    bool Create() {
        m_bMade = m_file.Open(kTempPath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive |
                                             CFile::typeBinary);
        return m_bMade;
    }
    CFile& File() { return m_file; }
    // Closed (the sink's Finish flushed it), then over the final file, whose hold goes first; false
    // leaves the old file as it was.
    bool Commit(CFile& final) {
        m_file.Close();
        final.Close();
        if (!MoveFileExA(kTempPath, ybd::kFilePath, MOVEFILE_REPLACE_EXISTING)) return false;
        m_bMade = false;
        return true;
    }

private:
    CFile m_file;
    bool m_bMade = false;
};

// The job up to the written temporary; the text of its failure, or null.
const char* WriteTemporary(TempFile& temp) {
    CArray<SYBDBaseDateItem> calendar;
    if (!ybd::BuildBenchmarkCalendar(g_pGoodsDirectory, calendar)) return kFailFindBenchmark;
    BackgroundFileSink sink(temp.File());  // gone, its last write with it, before the file closes
    return ybd::WriteBaseData(g_pGoodsDirectory, g_pBoardDirectory, calendar, sink) ? nullptr : kFailWrite;
}
}  // namespace

float CYBDBaseDataOutput::CalcForwardReturn(IKlineChain* pChain, int nIndex) {
    float fReturn = ybd::kNoForwardReturn;
    TryCallHost([&] { fReturn = ybd::CalcForwardReturn(pChain, nIndex); });
    return fReturn;
}

void CYBDBaseDataOutput::OutputData() {
    CFile final;
    TempFile temp;
    if (!HoldFinalFile(final) || !temp.Create()) {
        ShowError(kFailOpen);
        return;
    }
    const char* pszFailure = kFailWrite;
    try {
        pszFailure = WriteTemporary(temp);
    } catch (...) {
        // The host threw at the boundary (HostCallFailed), or memory ran out on the way: unwound in
        // order, the sink's thread ended with its frame, and the old file stays.
    }
    if (!pszFailure && !temp.Commit(final)) pszFailure = kFailWrite;
    if (pszFailure) ShowError(pszFailure);
}
