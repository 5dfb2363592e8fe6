#include "basedata/ybdbase_calc.h"

#include <cmath>
#include <cstring>

namespace ybd {
namespace {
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

void AddGoods(IGoodsInfo* pGoods, CArray<IGoodsInfo*>& goods, CArray<SYBDBaseGoodsHead>& heads) {
    SYBDBaseGoodsHead head;
    if (!pGoods || !MakeGoodsHead(pGoods, head)) return;
    goods.Add(pGoods);
    heads.Add(head);
}

void AddBoardMembers(IBoardDirectory* pBoardDir, const char* pszPath, CArray<IGoodsInfo*>& goods,
                     CArray<SYBDBaseGoodsHead>& heads) {
    IBoard* pBoard = pBoardDir ? pBoardDir->FindBoard(pszPath) : nullptr;
    if (!pBoard) return;  // a board the host does not know adds no members
    IGoodsInfo** ppMembers = nullptr;
    const unsigned count = (unsigned)pBoard->GetGoodsList(nullptr, &ppMembers);
    for (unsigned i = 0; ppMembers && i < count; ++i) AddGoods(ppMembers[i], goods, heads);
    pBoard->FreeGoodsList(ppMembers);
}

template <class T>
bool WriteArray(IByteSink& sink, const CArray<T>& array) {
    return array.IsEmpty() || sink.Write(array.GetData(), sizeof(T) * (size_t)array.GetSize());
}
}  // namespace


int32_t ChangeValue(float c0, float cl) {
    float q = c0 / cl - 1.0f;
    double v = std::trunc((double)q * 10000.0 + 0.5);
    // NaN fails both comparisons, so it lands here too.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return kNoValue;
    return (int32_t)v;
}

void CalcChanges(IKlineChain* pChain, int j, int32_t nChange[kChangeSpan], int32_t nMaxChange[kChangeSpan]) {
    const float c0 = pChain->GetValue(j, sdk::kValueClose);
    for (int l = 1; l <= kChangeSpan; ++l)
        nChange[l - 1] = j >= l ? ChangeValue(c0, pChain->GetValue(j - l, sdk::kValueClose)) : kNoValue;
    // kNoValue is the smallest int32, so a plain running maximum skips elements without a value.
    nMaxChange[0] = nChange[0];
    for (int l = 1; l < kChangeSpan; ++l)
        nMaxChange[l] = nChange[l] > nMaxChange[l - 1] ? nChange[l] : nMaxChange[l - 1];
}

float CalcForwardReturn(IKlineChain* pChain, int j) {
    const int n = pChain->GetCount();
    if (j < 0 || (int64_t)j + 2 >= n) return kNoForwardReturn;
    const float buy = pChain->GetValue(j + 1, sdk::kValueOpen);
    float top = pChain->GetValue(j + 1, sdk::kValueHigh);
    const float limit = buy * kBuyLimitFactor;
    for (int l = j + 2; l < n; ++l) {
        const float c = pChain->GetValue(l, sdk::kValueClose);
        bool sell = l - j >= kHoldBars;
        if (!sell) {
            const float h = pChain->GetValue(l, sdk::kValueHigh);
            if (h > top) top = h;
            sell = top >= limit && (double)top * kSellFallFactor > (double)c;
        }
        if (sell) return c * 100.0f / buy - 100.0f;
    }
    return kNoForwardReturn;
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

void CollectItems(IKlineChain* pChain, const CArray<SYBDBaseDateItem>& calendar,
                  CArray<SYBDBaseGoodsItem>& items) {
    items.RemoveAll();
    const int n = pChain->GetCount();
    int k = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t d = pChain->GetDate(j);
        if (d < kFirstDate) continue;
        const int index = MatchCalendar(calendar, k, d);
        if (index < 0) continue;  // not a trading date of the benchmark: no item may name another date
        SYBDBaseGoodsItem item{};
        item.nDateIndex = index;
        item.fClose = pChain->GetValue(j, sdk::kValueClose);
        CalcChanges(pChain, j, item.nChange, item.nMaxChange);
        item.fForwardReturn = CalcForwardReturn(pChain, j);
        items.Add(item);
    }
}

bool MakeGoodsHead(IGoodsInfo* pGoods, SYBDBaseGoodsHead& head) {
    std::memset(&head, 0, sizeof head);
    const char* pszCode = pGoods->GetFullCode();
    if (!pszCode) return false;
    const size_t length = std::strlen(pszCode);
    if (length > (size_t)kMaxCodeLength) return false;
    std::memcpy(head.szCode, pszCode, length);
    head.nIndexFlag = pGoods->IsIndex() ? 1 : pGoods->GetMarketTag() == kIndexMarketTag ? 1 : 0;
    head.nItemCount = 0;
    return true;
}

bool BuildBenchmarkCalendar(IGoodsDirectory* pGoodsDir, CArray<SYBDBaseDateItem>& calendar) {
    calendar.RemoveAll();
    IGoodsInfo* pBenchmark = pGoodsDir ? pGoodsDir->FindGoods(kBenchmarkCode) : nullptr;
    if (!pBenchmark) return false;
    ChainHolder chain(pBenchmark->GetDayKlineChain(0, -1));
    if (!chain.Get()) return false;
    BuildCalendar(chain.Get(), calendar);
    return !calendar.IsEmpty();
}

void BuildGoodsList(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, CArray<IGoodsInfo*>& goods,
                    CArray<SYBDBaseGoodsHead>& heads) {
    goods.RemoveAll();
    heads.RemoveAll();
    if (pGoodsDir) {
        AddGoods(pGoodsDir->FindGoods(kFirstFixedCode), goods, heads);
        AddGoods(pGoodsDir->FindGoods(kBenchmarkCode), goods, heads);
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

    CArray<SYBDBaseGoodsItem> items;  // one security's items; emptied, not freed, between securities
    for (int i = 0; i < goods.GetSize(); ++i) {
        ChainHolder chain(goods[i]->GetDayKlineChain(0, -1));
        if (chain.Get()) CollectItems(chain.Get(), calendar, items);
        else items.RemoveAll();  // no series: no items
        if (!WriteArray(sink, items)) return false;
        heads[i].nItemCount = items.GetSize();
    }
    return sink.SeekTo(sizeof header) && WriteArray(sink, heads);
}

}  // namespace ybd
