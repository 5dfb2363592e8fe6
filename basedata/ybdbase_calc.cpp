#include "basedata/ybdbase_calc.h"

#include <cmath>
#include <cstring>

namespace ybd {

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

}  // namespace ybd
