#include "basedata/ybdbase_calc.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    GoodsListHold list(pBoard, true);
    // No 32-bit process holds 2^31 pointers: a count that negative is no count at all.
    const int count = list.Ask(nullptr);
    IGoodsInfo** ppMembers = list.List();
    for (int i = 0; ppMembers && i < count; ++i) AddGoods(ppMembers[i], goods, heads);
}

template <class T>
bool WriteArray(IByteSink& sink, const CArray<T>& array) {
    return array.IsEmpty() || sink.Write(array.GetData(), sizeof(T) * (size_t)array.GetSize());
}
}  // namespace

int32_t ChangeValue(float c0, float cl) {
    const float q = c0 / cl - 1.0f;
    const double v = (double)q * 10000.0 + 0.5;
#ifdef __SSE2__
    // Truncates toward zero; NaN and values out of range give 0x80000000, kNoValue itself, with no branch.
    return _mm_cvttsd_si32(_mm_set_sd(v));
#else
    // Exactly the values whose truncation fits 32 bits; NaN fails both comparisons too.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return kNoValue;
    return (int32_t)v;  // truncates toward zero
#endif
}

namespace {
// The rules read bars through the host's series itself.
struct ChainBars {
    IKlineChain* pChain;
    int Count() const { return pChain->GetCount(); }
    float Open(int i) const { return pChain->GetValue(i, sdk::kValueOpen); }
    float High(int i) const { return pChain->GetValue(i, sdk::kValueHigh); }
    float Close(int i) const { return pChain->GetValue(i, sdk::kValueClose); }
};

// The same rules over a series read once into flat arrays.
struct ArrayBars {
    const float *pOpen, *pHigh, *pClose;
    int n;
    int Count() const { return n; }
    float Open(int i) const { return pOpen[i]; }
    float High(int i) const { return pHigh[i]; }
    float Close(int i) const { return pClose[i]; }
};

template <class Bars>
void ChangesOf(const Bars& bars, int j, int32_t nChange[kChangeSpan], int32_t nMaxChange[kChangeSpan]) {
    const float c0 = bars.Close(j);
    // kNoValue is the smallest int32, so a plain running maximum skips elements without a value.
    int32_t top = kNoValue;
    for (int l = 1; l <= kChangeSpan; ++l) {
        const int32_t v = j >= l ? ChangeValue(c0, bars.Close(j - l)) : kNoValue;
        if (v > top) top = v;
        nChange[l - 1] = v;
        nMaxChange[l - 1] = top;
    }
}

template <class Bars>
float ForwardReturnOf(const Bars& bars, int j) {
    const int n = bars.Count();
    if (j < 0 || (int64_t)j + 2 >= n) return kNoForwardReturn;
    const float buy = bars.Open(j + 1);
    float top = bars.High(j + 1);
    const float limit = buy * kBuyLimitFactor;
    for (int l = j + 2; l < n; ++l) {
        const float c = bars.Close(l);
        bool sell = l - j >= kHoldBars;
        if (!sell) {
            const float h = bars.High(l);
            if (h > top) top = h;
            sell = top >= limit && (double)top * kSellFallFactor > (double)c;
        }
        if (sell) return c * 100.0f / buy - 100.0f;
    }
    return kNoForwardReturn;
}
}  // namespace

void CalcChanges(IKlineChain* pChain, int j, int32_t nChange[kChangeSpan], int32_t nMaxChange[kChangeSpan]) {
    ChangesOf(ChainBars{pChain}, j, nChange, nMaxChange);
}

float CalcForwardReturn(IKlineChain* pChain, int j) { return ForwardReturnOf(ChainBars{pChain}, j); }

void ReadBars(IKlineChain* pChain, CArray<BarValues>& bars) {
    const int n = pChain->GetCount();
    bars.SetSize(n > 0 ? n : 0);
    for (int j = 0; j < bars.GetSize(); ++j) {
        BarValues& b = bars[j];
        b.dwDate = pChain->GetDate(j);
        b.fOpen = pChain->GetValue(j, sdk::kValueOpen);
        b.fHigh = pChain->GetValue(j, sdk::kValueHigh);
        b.fClose = pChain->GetValue(j, sdk::kValueClose);
    }
}

void BuildCalendar(IKlineChain* pChain, CArray<SYBDBaseDateItem>& calendar) {
    calendar.RemoveAll();
    const int n = pChain->GetCount();
    for (int j = 0; j < n; ++j) {
        SYBDBaseDateItem item{pChain->GetDate(j)};
        if (item.dwDate >= kFirstDate) calendar.Add(item);
    }
}

int MatchCalendar(const CArray<SYBDBaseDateItem>& calendar, int& k, uint32_t d) {
    const int count = calendar.GetSize();
    while (k < count && calendar[k].dwDate < d) ++k;
    if (k < count && calendar[k].dwDate == d) return k++;
    return -1;
}

void CollectItems(const CArray<BarValues>& bars, const CArray<SYBDBaseDateItem>& calendar,
                  CArray<SYBDBaseGoodsItem>& items) {
    SeriesArrays series;
    const int n = bars.GetSize();
    series.dates.SetSize(n), series.open.SetSize(n), series.high.SetSize(n), series.close.SetSize(n);
    for (int j = 0; j < n; ++j) {
        series.dates[j] = bars[j].dwDate;
        series.open[j] = bars[j].fOpen, series.high[j] = bars[j].fHigh, series.close[j] = bars[j].fClose;
    }
    items.SetSize(n);
    items.SetSize(FormItems(series, calendar, items.GetData()));
}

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

int FormItems(const SeriesArrays& series, const CArray<SYBDBaseDateItem>& calendar, SYBDBaseGoodsItem* pOut) {
    const int n = series.Count();
    const uint32_t* pDate = series.dates.GetData();
    const ArrayBars bars{series.open.GetData(), series.high.GetData(), series.close.GetData(), n};
    SYBDBaseGoodsItem* p = pOut;
    int k = 0;
    for (int j = 0; j < n; ++j) {
        const int index = MatchCalendar(calendar, k, pDate[j]);
        if (index < 0) continue;  // no item may name another date
        p->nDateIndex = index;
        p->fClose = bars.Close(j);
        int32_t change[kChangeSpan], maxChange[kChangeSpan];  // the record is packed: no pointers into it
        ChangesOf(bars, j, change, maxChange);
        std::memcpy(p->nChange, change, sizeof change);
        std::memcpy(p->nMaxChange, maxChange, sizeof maxChange);
        p->fForwardReturn = ForwardReturnOf(bars, j);
        ++p;
    }
    return (int)(p - pOut);
}

bool MakeGoodsHead(IGoodsInfo* pGoods, SYBDBaseGoodsHead& head) {
    std::memset(&head, 0, sizeof head);
    bool bFits = false;
    CallHost([&] {  // the code is the host's until copied
        const char* pszCode = pGoods->GetFullCode();
        const size_t length = pszCode ? std::strlen(pszCode) : 0;
        bFits = pszCode && length <= (size_t)kMaxCodeLength;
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
    CArray<IGoodsInfo*> goods;
    CArray<SYBDBaseGoodsHead> heads;
    BuildGoodsList(pGoodsDir, pBoardDir, goods, heads);

    SYBDBaseFileHead header;
    std::memcpy(header.dwMagic, kMagic, sizeof header.dwMagic);
    header.nDateCount = calendar.GetSize();
    header.nGoodsCount = heads.GetSize();
    if (!sink.Write(&header, sizeof header) || !WriteArray(sink, heads) || !WriteArray(sink, calendar)) return false;

    // One security's arrays, kept between securities so they are not made anew.
    SeriesArrays series;
    for (int i = 0; i < goods.GetSize(); ++i) {
        {
            IGoodsInfo* pGoods = goods[i];
            SeriesHold chain(CallHost([=] { return pGoods->GetDayKlineChain(0, -1); }));
            IKlineChain* pChain = chain.Get();
            CallHost([&] { ReadSeries(pChain, series); });  // no series: no items
        }
        if (series.Count() == 0) continue;
        // A 32-bit size_t holds the room of at most 71 M items: a longer series is a failure, not a wrap.
        if ((size_t)series.Count() > SIZE_MAX / sizeof(SYBDBaseGoodsItem)) return false;
        auto* pItems = (SYBDBaseGoodsItem*)sink.Room(sizeof(SYBDBaseGoodsItem) * (size_t)series.Count());
        if (!pItems) return false;
        const int count = FormItems(series, calendar, pItems);
        if (count > 0 && !sink.Put(sizeof(SYBDBaseGoodsItem) * (size_t)count)) return false;
        heads[i].nItemCount = count;
    }
    return sink.SeekTo(sizeof header) && WriteArray(sink, heads) && sink.Finish();
}

}  // namespace ybd
