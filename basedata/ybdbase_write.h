// The base data file's write sequence: the securities and calendar from the host, then every byte in
// the format's order into a sink.
#pragma once
#include <cstddef>
#include <cstdint>

#include "basedata/ybdbase_calc.h"
#include "fw/array.h"
#include "sdk/sdk.h"

namespace ybd {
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
    // The bytes the target holds, asked once Finish has returned true.
    virtual uint64_t Length() = 0;
protected:
    ~IByteSink() = default;
};

// Every bar of the series into the arrays (none for a null series).
void ReadSeries(IKlineChain* pChain, SeriesArrays& series);

// The head of one listed security; false when it has no code or its code does not fit szCode (the
// security is left out: the readers refuse an empty code).
bool MakeGoodsHead(IGoodsInfo* pGoods, SYBDBaseGoodsHead& head);

// The benchmark's calendar; false when the benchmark, its series or its bars from kFirstDate on
// are missing; HostCallFailed when the host threw.
bool BuildBenchmarkCalendar(IGoodsDirectory* pGoodsDir, CArray<SYBDBaseDateItem>& calendar);
// The fixed entries the directory finds, then both boards' members in board order, duplicates
// kept; heads[i] is the head of goods[i], its count still 0.
void BuildGoodsList(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, CArray<IGoodsInfo*>& goods,
                    CArray<SYBDBaseGoodsHead>& heads);

// Everything after the calendar: header, heads with zero counts, calendar, one block of items per
// security formed in the sink's room, the heads again at offset 12, and Finish. False at the first
// failed write, the counts in the sink then still 0 (the format's mark of an unfinished file); false
// also, with nothing written, for a calendar that does not rise (CalendarRises), and when the sink's
// length after Finish is not the one the counts give. So true means a file the readers accept.
// HostCallFailed when the host threw (or memory ran out inside a host call's guard).
bool WriteBaseData(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir,
                   const CArray<SYBDBaseDateItem>& calendar, IByteSink& sink);
}  // namespace ybd
