#include "basedata/ybdbase_calc.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ybd {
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
// The rules over a series read once into flat arrays.
struct ArrayBars {
    const float *pOpen, *pHigh, *pClose;
    int n;
    int Count() const { return n; }
    float Open(int i) const { return pOpen[i]; }
    float High(int i) const { return pHigh[i]; }
    float Close(int i) const { return pClose[i]; }
};
}  // namespace

void BuildCalendar(IKlineChain* pChain, CArray<SYBDBaseDateItem>& calendar) {
    calendar.RemoveAll();
    const int n = pChain->GetCount();
    for (int j = 0; j < n; ++j) {
        SYBDBaseDateItem item{pChain->GetDate(j)};
        if (item.dwDate >= kFirstDate) calendar.Add(item);
    }
}

bool CalendarRises(const CArray<SYBDBaseDateItem>& calendar) {
    uint32_t previous = kFirstDate - 1;
    for (int k = 0; k < calendar.GetSize(); ++k) {
        if (calendar[k].dwDate <= previous) return false;
        previous = calendar[k].dwDate;
    }
    return true;
}

int MatchCalendar(const CArray<SYBDBaseDateItem>& calendar, int& k, uint32_t d) {
    const int count = calendar.GetSize();
    while (k < count && calendar[k].dwDate < d) ++k;
    if (k < count && calendar[k].dwDate == d) return k++;
    return -1;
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

}  // namespace ybd
