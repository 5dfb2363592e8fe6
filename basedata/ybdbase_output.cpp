#include "basedata/ybdbase_output.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "basedata/file_sink.h"
#include "basedata/ybdbase_calc.h"
#include "fw/array.h"
#include "fw/file.h"
#include "sdk/module.h"

namespace {
const char kErrorCaption[] = "错误";
const char kFailFindBenchmark[] = "Fail to find SHHQ000001";
const char kFailOpen[] = "Fail to open file";
const char kFailWrite[] = "Fail to write file";

void ShowError(const char* pszText) { MessageBoxA(nullptr, pszText, kErrorCaption, MB_OK); }

// The file is written beside its final path and moved over it only once it is whole, so a full
// disk or any other failure leaves the previous file as it was. Until Commit, the temporary goes again.
class TempFile {
public:
    TempFile() {
        const char* pszName = std::strrchr(ybd::kFilePath, '\\');
        const std::string folder(ybd::kFilePath, pszName ? pszName + 1 - ybd::kFilePath : 0);
        char path[MAX_PATH] = {};
        if (GetTempFileNameA(folder.c_str(), "ybd", 0, path)) m_path = path;  // creates it, empty
    }
    ~TempFile() {
        if (!m_path.empty()) DeleteFileA(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return m_path; }
    // Replaces the final file by the temporary (closed by then); false leaves both as they were.
    bool Commit() {
        if (m_path.empty() || !MoveFileExA(m_path.c_str(), ybd::kFilePath, MOVEFILE_REPLACE_EXISTING)) return false;
        m_path.clear();
        return true;
    }

private:
    std::string m_path;  // empty once committed or when it could not be made
};
}  // namespace

float CYBDBaseDataOutput::CalcForwardReturn(IKlineChain* pChain, int nIndex) {
    return ybd::CalcForwardReturn(pChain, nIndex);
}

void CYBDBaseDataOutput::OutputData() {
    // The calendar comes before the file is replaced, so a missing benchmark leaves an old file as it was.
    CArray<SYBDBaseDateItem> calendar;
    if (!ybd::BuildBenchmarkCalendar(g_pGoodsDirectory, calendar)) {
        ShowError(kFailFindBenchmark);
        return;
    }
    TempFile temp;
    CFile file;
    if (temp.Path().empty() || !file.Open(temp.Path().c_str(), CFile::modeCreate | CFile::modeReadWrite |
                                                               CFile::shareExclusive | CFile::typeBinary)) {
        ShowError(kFailOpen);
        return;
    }
    bool written = false;
    {
        BackgroundFileSink sink(file);  // gone, its last write with it, before the file closes
        try {
            written = ybd::WriteBaseData(g_pGoodsDirectory, g_pBoardDirectory, calendar, sink);
        } catch (const std::bad_alloc&) {
            // Out of memory for one security's series: a failure like a failed write.
        }
    }
    // On disk before it replaces the old file, so a crash right after the move cannot leave it empty.
    written = written && FlushFileBuffers(file.GetHandle());
    file.Close();
    if (!written || !temp.Commit()) ShowError(kFailWrite);
}
