#include "basedata/ybdbase_write.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "sdk/host_call.h"
#include "sdk/host_holds.h"

namespace ybd {
namespace {
// Every call into the host below goes through CallHost: a host that throws ends the job with
// HostCallFailed, an exception of ours that unwinds every frame of ours in order.
void AddGoods(IGoodsInfo* pGoods, CArray<IGoodsInfo*>& goods, CArray<SYBDBaseGoodsHead>& heads) {
    SYBDBaseGoodsHead head;
    if (!pGoods || !MakeGoodsHead(pGoods, head)) return;
    goods.Add(pGoods);
    heads.Add(head);
}

void AddBoardMembers(IBoardDirectory* pBoardDir, const char* pszPath, CArray<IGoodsInfo*>& goods,
                     CArray<SYBDBaseGoodsHead>& heads) {
    IBoard* pBoard = pBoardDir ? CallHost([=] { return pBoardDir->FindBoard(pszPath); }) : nullptr;
    if (!pBoard) return;  // a board the host does not know adds no members
    GoodsListHold list(pBoard);
    // No 32-bit process holds 2^31 pointers: a count that negative is no count at all.
    const int count = list.Ask(nullptr);
    IGoodsInfo** ppMembers = list.List();
    for (int i = 0; ppMembers && i < count; ++i) AddGoods(ppMembers[i], goods, heads);
}

// The series' items formed in place in the sink: their number, or -1 when the sink has no room or a put
// failed.
int PutItems(const SeriesArrays& series, const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink) {
    if (series.Count() == 0) return 0;
    // A 32-bit size_t holds the room of at most 71 M items: a longer series is a failure, not a wrap.
    if ((size_t)series.Count() > SIZE_MAX / sizeof(SYBDBaseGoodsItem)) return -1;
    try {
        auto* pItems = (SYBDBaseGoodsItem*)sink.Room(sizeof(SYBDBaseGoodsItem) * (size_t)series.Count());
        if (!pItems) return -1;
        const int count = FormItems(series, calendar, pItems);
        if (count > 0 && !sink.Put(sizeof(SYBDBaseGoodsItem) * (size_t)count)) return -1;
        return count;
    } catch (const std::bad_alloc&) {  // out of memory in a sink's block: a failure like a failed write
        return -1;
    }
}

template <class T>
bool WriteArray(IByteSink& sink, const CArray<T>& array) {
    return array.IsEmpty() || sink.Write(array.GetData(), sizeof(T) * (size_t)array.GetSize());
}
}  // namespace

void ReadSeries(IKlineChain* pChain, SeriesArrays& series) {
    const int n = pChain ? pChain->GetCount() : 0;
    const int count = n > 0 ? n : 0;
    series.dates.SetSize(count), series.open.SetSize(count), series.high.SetSize(count), series.close.SetSize(count);
    uint32_t* pDate = series.dates.GetData();
    float* pOpen = series.open.GetData();
    float* pHigh = series.high.GetData();
    float* pClose = series.close.GetData();
    for (int j = 0; j < count; ++j) {
        pDate[j] = pChain->GetDate(j);
        pOpen[j] = pChain->GetValue(j, sdk::kValueOpen);
        pHigh[j] = pChain->GetValue(j, sdk::kValueHigh);
        pClose[j] = pChain->GetValue(j, sdk::kValueClose);
    }
}

bool MakeGoodsHead(IGoodsInfo* pGoods, SYBDBaseGoodsHead& head) {
    std::memset(&head, 0, sizeof head);
    bool bFits = false;
    CallHost([&] {  // the code is the host's until copied
        const char* pszCode = pGoods->GetFullCode();
        const size_t length = pszCode ? std::strlen(pszCode) : 0;
        bFits = pszCode && length > 0 && length <= (size_t)kMaxCodeLength;
        if (bFits) std::memcpy(head.szCode, pszCode, length);
    });
    if (!bFits) return false;
    head.nIndexFlag =
        CallHost([=] { return pGoods->IsIndex() || pGoods->GetMarketTag() == kIndexMarketTag; }) ? 1 : 0;
    return true;  // nItemCount stays 0 from the memset
}

bool BuildBenchmarkCalendar(IGoodsDirectory* pGoodsDir, CArray<SYBDBaseDateItem>& calendar) {
    calendar.RemoveAll();
    IGoodsInfo* pBenchmark = pGoodsDir ? CallHost([=] { return pGoodsDir->FindGoods(kBenchmarkCode); }) : nullptr;
    if (!pBenchmark) return false;
    SeriesHold chain(CallHost([=] { return pBenchmark->GetDayKlineChain(0, -1); }));
    IKlineChain* pChain = chain.Get();
    if (!pChain) return false;
    CallHost([&] { BuildCalendar(pChain, calendar); });
    return !calendar.IsEmpty();
}

void BuildGoodsList(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, CArray<IGoodsInfo*>& goods,
                    CArray<SYBDBaseGoodsHead>& heads) {
    goods.RemoveAll();
    heads.RemoveAll();
    if (pGoodsDir) {
        AddGoods(CallHost([=] { return pGoodsDir->FindGoods(kFirstFixedCode); }), goods, heads);
        AddGoods(CallHost([=] { return pGoodsDir->FindGoods(kBenchmarkCode); }), goods, heads);
    }
    AddBoardMembers(pBoardDir, kBoardA, goods, heads);
    AddBoardMembers(pBoardDir, kBoardB, goods, heads);
}

bool WriteBaseData(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir,
                   const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink) {
    if (!CalendarRises(calendar)) return false;
    CArray<IGoodsInfo*> goods;
    CArray<SYBDBaseGoodsHead> heads;
    BuildGoodsList(pGoodsDir, pBoardDir, goods, heads);

    SYBDBaseFileHead header;
    std::memcpy(header.dwMagic, kMagic, sizeof header.dwMagic);
    header.nDateCount = calendar.GetSize();
    header.nGoodsCount = heads.GetSize();
    if (!sink.Write(&header, sizeof header) || !WriteArray(sink, heads) || !WriteArray(sink, calendar)) return false;

    // Read and formed on this thread; the sink's thread writes the block before meanwhile, the longer side.
    SeriesArrays series;
    uint64_t items = 0;
    for (int i = 0; i < goods.GetSize(); ++i) {
        IGoodsInfo* pGoods = goods[i];
        {
            SeriesHold chain(CallHost([=] { return pGoods->GetDayKlineChain(0, -1); }));
            IKlineChain* pChain = chain.Get();
            CallHost([&] { ReadSeries(pChain, series); });  // no series: no items
        }
        const int count = PutItems(series, calendar, sink);
        if (count < 0) return false;
        heads[i].nItemCount = count;  // the copy written above keeps its zero until the heads go again
        items += (uint64_t)count;
    }
    // The readers' size rule, against what reached the target: no block lost or counted twice on the way.
    const uint64_t length = FileSizeOf((uint64_t)heads.GetSize(), (uint64_t)calendar.GetSize(), items);
    return sink.SeekTo(sizeof header) && WriteArray(sink, heads) && sink.Finish() && sink.Length() == length;
}

}  // namespace ybd
