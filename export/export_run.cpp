#include "export/export_run.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "export/day_number.h"
#include "export/host_call.h"
#include "fw/map.h"

namespace {
// Rows gather in one buffer and reach the file in whole lines once it holds this much.
const size_t kFlushSize = 1u << 20;
// The buffer starts small and doubles up to the flush size: a small run in a crowded host needs little.
const size_t kFirstBufferSize = 64u << 10;
const size_t kRowRoom = 64u << 10;  // kept free before each row, so a row rarely grows the buffer itself
// The clock is read only every so many steps; a step is far shorter than the interval.
const int kStepsPerClockCheck = 32;

typedef CMap<IGoodsInfo*, IGoodsInfo*&, IKlineChain*, IKlineChain*&> SeriesCache;

// A host call threw across the interface; caught by the run itself.
struct HostCallThrew {};

struct SeriesRequest {
    IGoodsInfo* pGoods;
    int nUpper, nType, nParameter;
    IKlineChain* pSeries;
};
void RequestSeries(void* pContext) {
    SeriesRequest& r = *static_cast<SeriesRequest*>(pContext);
    r.pSeries = r.pGoods->GetKlineChain(0, r.nUpper, r.nType, r.nParameter);
}

// Gives a goods list back to its board on every path out.
class GoodsListHold {
public:
    explicit GoodsListHold(IBoard* pBoard) : m_pBoard(pBoard) {}
    ~GoodsListHold() {
        if (m_ppGoods) m_pBoard->FreeGoodsList(m_ppGoods);
    }
    GoodsListHold(const GoodsListHold&) = delete;
    GoodsListHold& operator=(const GoodsListHold&) = delete;
    IGoodsInfo*** Slot() { return &m_ppGoods; }
    IGoodsInfo** List() const { return m_ppGoods; }

private:
    IBoard* m_pBoard;
    IGoodsInfo** m_ppGoods = nullptr;
};

// The header form of every entry, in place (ASCII commas become full-width).
void ToHeaderForms(CArray<CString, CString&>& entries) {
    for (int k = 0; k < entries.GetSize(); ++k) entries[k] = HeaderFormOfEntry(entries[k]);
}

// Coalesces one step per security and day into a post about every kProgressIntervalMs.
class ProgressPacer {
public:
    ProgressPacer(ExportOutlet& outlet, bool bEnabled) : m_outlet(outlet), m_bEnabled(bEnabled) {}
    void Step() {
        if (!m_bEnabled) return;
        ++m_nPending;
        if (++m_nSinceCheck < kStepsPerClockCheck) return;
        m_nSinceCheck = 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < std::chrono::milliseconds(kProgressIntervalMs)) return;
        m_last = now;
        if (m_outlet.Advance(m_nPending)) m_nPending = 0;
    }
    void Finish() {
        if (m_bEnabled && m_nPending > 0 && m_outlet.Advance(m_nPending)) m_nPending = 0;
    }

private:
    ExportOutlet& m_outlet;
    bool m_bEnabled;
    int m_nPending = 0, m_nSinceCheck = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

class Run {
public:
    Run(const ExportSettings& s, ExportOutlet& outlet) : m_s(s), m_outlet(outlet) {}
    ~Run() {  // the end of every run: series back to the host, file closed
        ReleaseAll();
        if (m_bOpen) m_outlet.Close();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    ExportResult Go(CString& strOutFile);

private:
    ExportResult Start(CString& strOutFile);
    ExportResult Export(int nFirst, int nLast, int nType, int nParameter, IIndicatorCatalog* pCatalog);
    IKlineChain* CachedSeries(IGoodsInfo* pGoods, int nUpper, int nType, int nParameter);
    bool Stopped() const { return m_s.pStop && m_s.pStop->load(std::memory_order_relaxed); }
    bool Flush() {
        if (!m_text.empty() && !m_outlet.Write(m_text.data(), m_text.size())) m_bWriteFailed = true;
        m_text.clear();
        m_nWholeLines = 0;
        return !m_bWriteFailed;
    }
    // After a failure anywhere: the rows finished before it reach the file, a row half formed does not.
    void FlushWholeLines() {
        if (m_bWriteFailed || !m_bOpen) return;
        m_text.resize(m_nWholeLines);
        Flush();
    }
    void RelieveMemory() {
        while (!m_cache.IsEmpty() && m_outlet.MemoryUsage() >= kMemoryReliefThreshold) ReleaseFirstSeries();
    }
    void ReleaseAll() {
        while (ReleaseFirstSeries()) {
        }
    }
    bool ReleaseFirstSeries() {
        POSITION pos = m_cache.GetStartPosition();
        if (!pos) return false;
        IGoodsInfo* pGoods = nullptr;
        IKlineChain* pSeries = nullptr;
        m_cache.GetNextAssoc(pos, pGoods, pSeries);
        if (pSeries) pSeries->Release();
        m_cache.RemoveKey(pGoods);
        return true;
    }
    void CollectSecurities();
    // The rows of one security on one day; false when a write failed.
    bool WriteDay(IGoodsInfo* pGoods, IKlineChain* pSeries, int nDay);

    const ExportSettings& m_s;
    ExportOutlet& m_outlet;
    bool m_bOpen = false, m_bWriteFailed = false, m_bIntraday = false;
    SeriesCache m_cache;
    CArray<IGoodsInfo*, IGoodsInfo*> m_goods;
    std::vector<int> m_ids;  // one per entry, looked up once: the catalogue cannot change during a run
    std::string m_text, m_goodsFields;
    size_t m_nWholeLines = 0;  // bytes of m_text that end a row
    char m_szDate[16] = {};
    int m_nDateLength = 0;
};

void Run::CollectSecurities() {
    CMapPtrToPtr set;  // pointer identity: a security in two boards comes once
    set.InitHashTable(kSeriesCacheBuckets);
    for (int b = 0; b < m_s.boards.GetSize(); ++b) {
        IBoard* pBoard = m_s.pBoardDirectory ? m_s.pBoardDirectory->FindBoard(m_s.boards[b]) : nullptr;
        if (!pBoard) continue;  // the directory forgot it since OnOK
        GoodsListHold list(pBoard);
        const int nCount = pBoard->GetGoodsList(m_s.pGroup, list.Slot());
        IGoodsInfo** ppGoods = list.List();
        for (int k = 0; ppGoods && k < nCount; ++k) {  // a negative count adds nothing
            if (Stopped()) break;
            if (ppGoods[k]) set.SetAt(ppGoods[k], ppGoods[k]);
        }
    }
    void* pKey = nullptr;
    void* pValue = nullptr;
    for (POSITION pos = set.GetStartPosition(); pos;) {
        set.GetNextAssoc(pos, pKey, pValue);
        m_goods.Add(static_cast<IGoodsInfo*>(pKey));
    }
}

bool Run::WriteDay(IGoodsInfo* pGoods, IKlineChain* pSeries, int nDay) {
    const uint32_t day = (uint32_t)nDay;
    int i = pSeries->FindDate(day);
    if (i == -1 || pSeries->GetDate(i) != day) return true;
    const char* pszFullCode = pGoods->GetFullCode();
    if (m_bIntraday) {  // the host may answer with any bar of the day
        while (i >= 0 && pSeries->GetDate(i) == day) --i;
        ++i;
    }
    FormGoodsFields(m_goodsFields, pGoods->GetName(), pszFullCode, pGoods->GetCode());
    const int* pIds = m_ids.data();
    const size_t nIds = m_ids.size();
    do {  // bar i is known to be of the day
        if (m_text.capacity() - m_text.size() < kRowRoom && m_text.capacity() < kFlushSize + kRowRoom)
            m_text.reserve(std::min(2 * m_text.capacity(), kFlushSize + kRowRoom));
        AppendRowLead(m_text, m_szDate, m_nDateLength, m_bIntraday, m_bIntraday ? pSeries->GetTime(i) : 0,
                      m_goodsFields);
        for (size_t k = 0; k < nIds; ++k) AppendValue(m_text, pSeries->GetValue(i, pIds[k]));
        AppendLineEnd(m_text);
        m_nWholeLines = m_text.size();
        if (m_text.size() >= kFlushSize && !Flush()) return false;
    } while (pSeries->GetDate(++i) == day);
    return true;
}

ExportResult Run::Go(CString& strOutFile) {
    try {
        return Start(strOutFile);
    } catch (...) {  // out of memory, or the host threw: a failure, never a short file called done
        FlushWholeLines();
        ReleaseAll();
        return ExportResult::kFailed;
    }
}

ExportResult Run::Start(CString& strOutFile) {
    if (!m_s.pGroup) return ExportResult::kNotStarted;
    IIndicatorCatalog* pCatalog = m_s.pGroup->GetIndicatorCatalog();
    if (!m_s.pPeriod || !m_s.pPeriod->pPeriod) return ExportResult::kNotStarted;
    IKlinePeriod* pPeriod = m_s.pPeriod->pPeriod;
    const int nType = pPeriod->GetPeriodType();
    m_bIntraday = (pPeriod->GetPeriodFlags(0) & kPeriodFlagIntraday) != 0;
    const int nParameter = m_s.pPeriod->nParameter;
    const int nFirst = m_s.nFirstDay, nLast = m_s.nLastDay;
    if (!IsDayNumber(nFirst) || !IsDayNumber(nLast)) return ExportResult::kNotStarted;

    CString strPath;
    if (!FormExportPath(m_s.strFolder, nFirst, nLast, m_s.now, m_s.strFileType, strPath))
        return ExportResult::kNotStarted;
    strOutFile = strPath;
    if (!m_outlet.Create(strPath)) return ExportResult::kOpenFailed;
    m_bOpen = true;
    return Export(nFirst, nLast, nType, nParameter, pCatalog);
}

IKlineChain* Run::CachedSeries(IGoodsInfo* pGoods, int nUpper, int nType, int nParameter) {
    IKlineChain* pSeries = nullptr;
    if (m_cache.Lookup(pGoods, pSeries)) return pSeries;
    SeriesRequest request{pGoods, nUpper, nType, nParameter, nullptr};
    if (!CallHostGuarded(RequestSeries, &request)) throw HostCallThrew();
    pSeries = request.pSeries;
    try {
        m_cache.SetAt(pGoods, pSeries);  // null too: the host is asked once per run
    } catch (...) {
        if (pSeries) pSeries->Release();
        throw;
    }
    return pSeries;
}

ExportResult Run::Export(int nFirst, int nLast, int nType, int nParameter, IIndicatorCatalog* pCatalog) {
    m_cache.InitHashTable(kSeriesCacheBuckets);
    CArray<CString, CString&> entries = m_s.entries;
    ToHeaderForms(entries);
    m_text.reserve(kFirstBufferSize);
    AppendHeaderLine(m_text, entries);
    m_nWholeLines = m_text.size();
    m_ids.assign((size_t)entries.GetSize(), -1);
    for (int k = 0; k < entries.GetSize(); ++k)
        if (pCatalog) pCatalog->FindIndicator(LookupFormOfEntry(entries[k]), &m_ids[(size_t)k]);

    CollectSecurities();
    const int nGoods = m_goods.GetSize();

    const long long nDays = (long long)DaysBetween(nFirst, nLast) + 1;
    const long long nUpper = nDays > 0 ? nDays * nGoods : 0;
    ProgressPacer pacer(m_outlet, m_outlet.BeginProgress(nUpper > INT_MAX ? INT_MAX : (int)nUpper));

    // Calendar steps: each day once in any time zone.
    for (int nDay = nFirst; nDay <= nLast && !m_bWriteFailed && !Stopped(); nDay = NextDayNumber(nDay)) {
        m_nDateLength = FormDateText(m_szDate, nDay);
        for (int g = 0; g < nGoods && !Stopped(); ++g) {
            IGoodsInfo* pGoods = m_goods[g];
            const int nCached = m_cache.GetCount();
            IKlineChain* pSeries = CachedSeries(pGoods, nLast + 1, nType, nParameter);
            pacer.Step();
            if (pSeries && !WriteDay(pGoods, pSeries, nDay)) break;
            // Memory grows only with a fetch: a day whose series do not all fit at once is still written whole.
            if (m_cache.GetCount() > nCached) RelieveMemory();
        }
        RelieveMemory();
    }
    if (!m_bWriteFailed) Flush();
    pacer.Finish();
    if (m_bWriteFailed) return ExportResult::kWriteFailed;
    return Stopped() ? ExportResult::kStopped : ExportResult::kDone;  // the flag is never lowered during a run
}
}  // namespace

ExportResult RunExportJob(const ExportSettings& settings, ExportOutlet& outlet, CString& strOutFile) {
    Run run(settings, outlet);
    return run.Go(strOutFile);
}
