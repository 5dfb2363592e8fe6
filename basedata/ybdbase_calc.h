// The base data arithmetic: calendar, change rule and forward trade over a host series.
#pragma once
#include <cstdint>
#include <vector>

#include "basedata/ybdbase_format.h"
#include "fw/array.h"
#include "sdk/sdk.h"

namespace ybd {
// Change of c0 against cl in 0.01 % units, rounded as the format says; kNoValue when the
// quotient is not finite or does not fit 32 bits (an earlier close of 0).
int32_t ChangeValue(float c0, float cl);
// nChange and nMaxChange of bar j; elements without an earlier bar get kNoValue.
void CalcChanges(IKlineChain* pChain, int j, int32_t nChange[kChangeSpan], int32_t nMaxChange[kChangeSpan]);
// Return in percent of the trade that buys at the open of bar j + 1, or kNoForwardReturn.
float CalcForwardReturn(IKlineChain* pChain, int j);

// The fields the rules read, of one bar.
struct BarValues {
    uint32_t dwDate;
    float fOpen, fHigh, fClose;
};
// Every bar of the series, read once, so the rules need no call to the host per value.
void ReadBars(IKlineChain* pChain, CArray<BarValues>& bars);

// The fields the rules read, of every bar of one series, as flat arrays held once per series.
struct SeriesArrays {
    CArray<uint32_t> dates;
    CArray<float> open, high, close;
    int Count() const { return dates.GetSize(); }
};
void ReadSeries(IKlineChain* pChain, SeriesArrays& series);
// Forms the items of the series in place from pOut on (room for one per bar) by the rules of
// CollectItems; the number formed.
int FormItems(const SeriesArrays& series, const CArray<SYBDBaseDateItem>& calendar, SYBDBaseGoodsItem* pOut);

// Dates of the series from kFirstDate on, in the series' order.
void BuildCalendar(IKlineChain* pChain, CArray<SYBDBaseDateItem>& calendar);
// Walks the cursor k forward to date d: its index (k then one past it), or -1 when d is not in
// the calendar. k never passes the calendar's end.
int MatchCalendar(const CArray<SYBDBaseDateItem>& calendar, int& k, uint32_t d);
// Items of every bar from kFirstDate on whose date the calendar holds, by the same rules as
// CalcChanges and CalcForwardReturn; items is emptied first.
void CollectItems(const CArray<BarValues>& bars, const CArray<SYBDBaseDateItem>& calendar,
                  CArray<SYBDBaseGoodsItem>& items);

// The head of one listed security; false when its code does not fit szCode (the security is left out).
bool MakeGoodsHead(IGoodsInfo* pGoods, SYBDBaseGoodsHead& head);

// The benchmark's calendar; false when the benchmark, its series or its bars from kFirstDate on
// are missing; HostCallFailed when the host threw.
bool BuildBenchmarkCalendar(IGoodsDirectory* pGoodsDir, CArray<SYBDBaseDateItem>& calendar);
// The fixed entries the directory finds, then both boards' members in board order, duplicates
// kept; heads[i] is the head of goods[i], its count still 0.
void BuildGoodsList(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, CArray<IGoodsInfo*>& goods,
                    CArray<SYBDBaseGoodsHead>& heads);

// Where the file's bytes go: an open, empty file in the writer, memory in tests. A sink may write
// after its calls return; a failed write then shows at a later call, at the latest at Finish.
class IByteSink {
public:
    virtual bool Write(const void* pData, size_t nCount) = 0;  // false on a short or failed write
    virtual bool SeekTo(uint64_t nOffset) = 0;                 // from the start
    // Room for nCount bytes that the caller forms in place, then hands over with Put(nUsed <= nCount);
    // null when there is no room to be had.
    virtual void* Room(size_t nCount) = 0;
    virtual bool Put(size_t nUsed) = 0;
    // Returns once every byte is written: false when any write failed.
    virtual bool Finish() = 0;
protected:
    ~IByteSink() = default;
};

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

// Everything after the calendar: header, heads with zero counts, calendar, one block of items per
// security formed in the sink's room, the heads again at offset 12, and Finish. False at the first
// failed write; the counts in the sink then stay 0, the format's mark of an unfinished file.
// HostCallFailed when the host threw (or memory ran out inside a host call's guard).
bool WriteBaseData(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir,
                   const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink);
}  // namespace ybd
