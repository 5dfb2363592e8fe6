// Host objects the plug-in must give back, each given back on every path out of a scope. Giving back
// is a call into the host too: one that throws is stopped at the boundary and the scope ends as planned.
#pragma once
#include "sdk/host_call.h"
#include "sdk/sdk.h"

// Gives a series back; a host that throws there keeps it, and the caller goes on.
inline void ReleaseSeries(IKlineChain* pSeries) {
    if (pSeries) TryCallHost([pSeries] { pSeries->Release(); });
}

// A K-line series: released unless Take() handed it on.
class SeriesHold {
public:
    explicit SeriesHold(IKlineChain* pSeries) : m_pSeries(pSeries) {}
    ~SeriesHold() { ReleaseSeries(m_pSeries); }
    SeriesHold(const SeriesHold&) = delete;
    SeriesHold& operator=(const SeriesHold&) = delete;
    IKlineChain* Get() const { return m_pSeries; }
    IKlineChain* Take() {
        IKlineChain* pSeries = m_pSeries;
        m_pSeries = nullptr;
        return pSeries;
    }

private:
    IKlineChain* m_pSeries;
};

// A board's goods list, handed back once asked for, whatever the count. A null list goes back only where
// the caller's contract says so (the base data writer's does; the export run never hands back null).
class GoodsListHold {
public:
    explicit GoodsListHold(IBoard* pBoard, bool bGiveBackNull = false)
        : m_pBoard(pBoard), m_bGiveBackNull(bGiveBackNull) {}
    ~GoodsListHold() {
        if (m_bAsked && (m_ppGoods || m_bGiveBackNull)) TryCallHost([this] { m_pBoard->FreeGoodsList(m_ppGoods); });
    }
    GoodsListHold(const GoodsListHold&) = delete;
    GoodsListHold& operator=(const GoodsListHold&) = delete;
    // The count GetGoodsList answers; the list stays held until the scope ends. HostCallFailed when the
    // host threw (a list it wrote before that still goes back).
    int Ask(IMarketGroup* pGroup) {
        m_ppGoods = nullptr;
        m_bAsked = true;
        return CallHost([&] { return m_pBoard->GetGoodsList(pGroup, &m_ppGoods); });
    }
    IGoodsInfo** List() const { return m_ppGoods; }

private:
    IBoard* m_pBoard;
    IGoodsInfo** m_ppGoods = nullptr;
    bool m_bGiveBackNull;
    bool m_bAsked = false;
};
