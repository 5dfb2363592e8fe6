// Host objects the plug-in must give back, each given back on every path out of a scope. Giving back
// is a call into the host too: one that throws is stopped at the boundary and the scope ends as planned.
#pragma once
#include "sdk/host_call.h"
#include "sdk/sdk.h"

// Gives a series back; a host that throws there keeps it, and the caller goes on.
inline void ReleaseSeries(IKlineChain* pSeries) {
    if (pSeries) TryCallHost([pSeries] { pSeries->Release(); });
}

// A K-line series: released when the hold goes or takes another, unless Take() handed it on.
class SeriesHold {
public:
    SeriesHold() = default;
    explicit SeriesHold(IKlineChain* pSeries) : m_pSeries(pSeries) {}
    ~SeriesHold() { ReleaseSeries(m_pSeries); }
    SeriesHold(SeriesHold&& other) noexcept : m_pSeries(other.Take()) {}
    SeriesHold& operator=(SeriesHold&& other) noexcept {
        if (this != &other) Reset(other.Take());
        return *this;
    }
    SeriesHold(const SeriesHold&) = delete;
    SeriesHold& operator=(const SeriesHold&) = delete;
    IKlineChain* Get() const { return m_pSeries; }
    IKlineChain* Take() {
        IKlineChain* pSeries = m_pSeries;
        m_pSeries = nullptr;
        return pSeries;
    }
    void Reset(IKlineChain* pSeries = nullptr) {
        ReleaseSeries(Take());
        m_pSeries = pSeries;
    }

private:
    IKlineChain* m_pSeries = nullptr;
};

// A board's goods list, handed back once asked for, whatever the host answered (a null list, a zero count).
class GoodsListHold {
public:
    explicit GoodsListHold(IBoard* pBoard) : m_pBoard(pBoard) {}
    ~GoodsListHold() {
        if (m_bAsked) TryCallHost([this] { m_pBoard->FreeGoodsList(m_ppGoods); });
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
    bool m_bAsked = false;
};
