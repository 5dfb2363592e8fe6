#include "basedata/ybdbase_output.h"

#include <windows.h>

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

// Hands a series back to the host on every path out.
class ChainHolder {
public:
    explicit ChainHolder(IKlineChain* pChain) : m_pChain(pChain) {}
    ~ChainHolder() { if (m_pChain) m_pChain->Release(); }
    ChainHolder(const ChainHolder&) = delete;
    ChainHolder& operator=(const ChainHolder&) = delete;
    IKlineChain* Get() const { return m_pChain; }
private:
    IKlineChain* m_pChain;
};

// False when the benchmark or its bars from the first date on are missing.
bool BuildBenchmarkCalendar(CArray<SYBDBaseDateItem>& calendar) {
    IGoodsInfo* pBenchmark = g_pGoodsDirectory ? g_pGoodsDirectory->FindGoods(ybd::kBenchmarkCode) : nullptr;
    if (!pBenchmark) return false;
    ChainHolder chain(pBenchmark->GetDayKlineChain(0, -1));
    if (!chain.Get()) return false;
    ybd::BuildCalendar(chain.Get(), calendar);
    return calendar.GetSize() > 0;
}

void AddGoods(IGoodsInfo* pGoods, CArray<IGoodsInfo*>& goods, CArray<SYBDBaseGoodsHead>& heads) {
    SYBDBaseGoodsHead head;
    if (!pGoods || !ybd::MakeGoodsHead(pGoods, head)) return;
    goods.Add(pGoods);
    heads.Add(head);
}

void AddBoardMembers(const char* pszPath, CArray<IGoodsInfo*>& goods, CArray<SYBDBaseGoodsHead>& heads) {
    IBoard* pBoard = g_pBoardDirectory ? g_pBoardDirectory->FindBoard(pszPath) : nullptr;
    if (!pBoard) return;
    IGoodsInfo** ppMembers = nullptr;
    const unsigned count = (unsigned)pBoard->GetGoodsList(nullptr, &ppMembers);
    for (unsigned i = 0; ppMembers && i < count; ++i) AddGoods(ppMembers[i], goods, heads);
    pBoard->FreeGoodsList(ppMembers);
}

// Fixed entries first, then both boards' members, duplicates kept.
void BuildGoodsList(CArray<IGoodsInfo*>& goods, CArray<SYBDBaseGoodsHead>& heads) {
    if (g_pGoodsDirectory) {
        AddGoods(g_pGoodsDirectory->FindGoods(ybd::kFirstFixedCode), goods, heads);
        AddGoods(g_pGoodsDirectory->FindGoods(ybd::kBenchmarkCode), goods, heads);
    }
    AddBoardMembers(ybd::kBoardA, goods, heads);
    AddBoardMembers(ybd::kBoardB, goods, heads);
}

template <class T>
bool WriteArray(CFile& file, const CArray<T>& array) {
    return array.IsEmpty() || file.Write(array.GetData(), sizeof(T) * (size_t)array.GetSize());
}

// Items of every listed security, one series and one write at a time; the counts go into heads.
bool WriteItems(CFile& file, const CArray<IGoodsInfo*>& goods, const CArray<SYBDBaseDateItem>& calendar,
                CArray<SYBDBaseGoodsHead>& heads) {
    CArray<SYBDBaseGoodsItem> items;
    for (int i = 0; i < goods.GetSize(); ++i) {
        ChainHolder chain(goods[i]->GetDayKlineChain(0, -1));
        if (chain.Get()) ybd::CollectItems(chain.Get(), calendar, items);
        else items.RemoveAll();
        heads[i].nItemCount = items.GetSize();
        if (!WriteArray(file, items)) return false;
    }
    return true;
}
}  // namespace

float CYBDBaseDataOutput::CalcForwardReturn(IKlineChain* pChain, int nIndex) {
    return ybd::CalcForwardReturn(pChain, nIndex);
}

void CYBDBaseDataOutput::OutputData() {
    // The calendar comes first, so a missing benchmark leaves an existing file as it was.
    CArray<SYBDBaseDateItem> calendar;
    if (!BuildBenchmarkCalendar(calendar)) {
        ShowError(kFailFindBenchmark);
        return;
    }
    CFile file;
    if (!file.Open(ybd::kFilePath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive |
                                       CFile::typeBinary)) {
        ShowError(kFailOpen);
        return;
    }
    CArray<IGoodsInfo*> goods;
    CArray<SYBDBaseGoodsHead> heads;
    BuildGoodsList(goods, heads);

    SYBDBaseFileHead header;
    for (int i = 0; i < 4; ++i) header.dwMagic[i] = ybd::kMagic[i];
    header.nDateCount = calendar.GetSize();
    header.nGoodsCount = heads.GetSize();
    // Counts stay 0 in the file until every item is written: a failed run leaves that mark.
    const bool written = file.Write(&header, sizeof header) && WriteArray(file, heads) &&
                         WriteArray(file, calendar) && WriteItems(file, goods, calendar, heads) &&
                         file.Seek(sizeof header, CFile::begin) && WriteArray(file, heads);
    file.Close();
    if (!written) ShowError(kFailWrite);
}
