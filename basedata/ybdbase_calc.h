// The base data arithmetic: the change rule, the forward trade and the calendar match, over bars the
// writer has read once into flat arrays (the rules themselves over any bar source).
#pragma once
#include <cstdint>

#include "basedata/ybdbase_format.h"
#include "fw/array.h"
#include "sdk/sdk.h"

namespace ybd {
// Change of c0 against cl in 0.01 % units, rounded as the format says; kNoValue when the
// quotient is not finite or does not fit 32 bits (an earlier close of 0).
int32_t ChangeValue(float c0, float cl);

// nChange and nMaxChange of bar j of any bar source (Count, Open, High, Close by index); elements
// without an earlier bar get kNoValue.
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

// Return in percent of the trade that buys at the open of bar j + 1, or kNoForwardReturn.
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

// The host's series itself as a bar source: one call into the host per value.
struct ChainBars {
    IKlineChain* pChain;
    int Count() const { return pChain->GetCount(); }
    float Open(int i) const { return pChain->GetValue(i, sdk::kValueOpen); }
    float High(int i) const { return pChain->GetValue(i, sdk::kValueHigh); }
    float Close(int i) const { return pChain->GetValue(i, sdk::kValueClose); }
};
inline float CalcForwardReturn(IKlineChain* pChain, int j) { return ForwardReturnOf(ChainBars{pChain}, j); }

// The fields the rules read, of every bar of one series, as flat arrays held once per series.
struct SeriesArrays {
    CArray<uint32_t> dates;
    CArray<float> open, high, close;
    int Count() const { return dates.GetSize(); }
};
// Forms the items of the series in place from pOut on (room for one per bar): every bar from
// kFirstDate on whose date the calendar holds, by ChangesOf and ForwardReturnOf; the number formed.
int FormItems(const SeriesArrays& series, const CArray<SYBDBaseDateItem>& calendar, SYBDBaseGoodsItem* pOut);

// Dates of the series from kFirstDate on, in the series' order.
void BuildCalendar(IKlineChain* pChain, CArray<SYBDBaseDateItem>& calendar);
// Every date from kFirstDate on and above the one before it: the only calendar the readers accept,
// and the one MatchCalendar's forward walk needs.
bool CalendarRises(const CArray<SYBDBaseDateItem>& calendar);
// Walks the cursor k forward to date d: its index (k then one past it), or -1 when d is not in
// the calendar. k never passes the calendar's end.
int MatchCalendar(const CArray<SYBDBaseDateItem>& calendar, int& k, uint32_t d);
}  // namespace ybd
