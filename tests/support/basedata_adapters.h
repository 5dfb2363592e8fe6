// The base data rules in the shapes the tests compare with: per bar over a host series, and over a
// series copied bar by bar. Built on the product's own rules, so a test checks one copy of them.
#pragma once
#include <vector>

#include "basedata/ybdbase_calc.h"
#include "basedata/ybdbase_write.h"

namespace ybd {
inline void CalcChanges(IKlineChain* pChain, int j, int32_t nChange[kChangeSpan], int32_t nMaxChange[kChangeSpan]) {
    ChangesOf(ChainBars{pChain}, j, nChange, nMaxChange);
}

struct BarValues {
    uint32_t dwDate;
    float fOpen, fHigh, fClose;
};
// Every bar of the series, one call into the host per field.
inline void ReadBars(IKlineChain* pChain, CArray<BarValues>& bars) {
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

// The items FormItems makes of those bars; items is emptied first.
inline void CollectItems(const CArray<BarValues>& bars, const CArray<SYBDBaseDateItem>& calendar,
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

// A sink that takes every byte through Write: what is formed in place goes there from a block of its own.
class CopyingSink : public IByteSink {
public:
    void* Room(size_t nCount) override {
        m_block.resize(nCount);
        return m_block.data();
    }
    bool Put(size_t nUsed) override { return Write(m_block.data(), nUsed); }
    bool Finish() override { return true; }

protected:
    ~CopyingSink() = default;

private:
    std::vector<char> m_block;
};
}  // namespace ybd
