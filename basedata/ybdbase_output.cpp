#include "basedata/ybdbase_output.h"

#include <windows.h>

#include <new>

#include "basedata/ybdbase_calc.h"
#include "fw/array.h"
#include "fw/file.h"
#include "plugin/globals.h"

namespace {
const char kErrorCaption[] = "错误";
const char kFailFindBenchmark[] = "Fail to find SHHQ000001";
const char kFailOpen[] = "Fail to open file";
const char kFailWrite[] = "Fail to write file";

void ShowError(const char* pszText) { MessageBoxA(nullptr, pszText, kErrorCaption, MB_OK); }

class FileSink : public ybd::IByteSink {
public:
    explicit FileSink(CFile& file) : m_file(file) {}
    bool Write(const void* pData, size_t nCount) override { return m_file.Write(pData, nCount); }
    bool SeekTo(uint64_t nOffset) override { return m_file.Seek((int64_t)nOffset, CFile::begin); }
private:
    CFile& m_file;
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
    CFile file;
    if (!file.Open(ybd::kFilePath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive |
                                       CFile::typeBinary)) {
        ShowError(kFailOpen);
        return;
    }
    FileSink sink(file);
    bool written = false;
    try {
        written = ybd::WriteBaseData(g_pGoodsDirectory, g_pBoardDirectory, calendar, sink);
    } catch (const std::bad_alloc&) {
        // Out of memory for one security's items: the file stays marked unfinished, as after a failed write.
    }
    file.Close();
    if (!written) ShowError(kFailWrite);
}
