#include "export/export_run.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/day_number.h"
#include "fw/map.h"
#include "sdk/host_call.h"
#include "sdk/host_holds.h"

namespace {
// Rows gather in one buffer and reach the file in whole lines once it holds this much.
const size_t kFlushSize = 1u << 20;
// The buffer starts small and doubles past the flush size: a small run in a crowded host needs little.
const size_t kFirstBufferSize = 64u << 10;
const size_t kRowRoom = 64u << 10;  // kept free before each row, so a row rarely grows the buffer itself
// The clock is read only every so many steps; a step is far shorter than the interval.
const int kStepsPerClockCheck = 32;

// A security of the run with what the rows need of it again: its series while cached, where its
// next bar lies, and its goods fields.
struct Security {
    explicit Security(IGoodsInfo* p) : pGoods(p) {}
    IGoodsInfo* pGoods;
    SeriesHold series;       // while cached; the host's answer, null included
    bool bFetched = false;   // series holds the host's answer
    int nNext = -1;          // the bar after the last one written, while its series stays
    uint32_t nNextDate = 0;  // its date as the series gave it
    size_t nFieldsAt = 0, nFieldsLength = 0;
    bool bFields = false;  // formed once per run, at its first row

    void Keep(IKlineChain* pSeries) {
        series.Reset(pSeries);
        bFetched = true;
        nNext = -1;  // walked from FindDate
    }
    void Release() {
        series.Reset();
        bFetched = false;
        nNext = -1;
    }
};

// Which securities hold a fetched series, in the order relief hands them back.
typedef CMap<IGoodsInfo*, IGoodsInfo*&, size_t, size_t&> SeriesCache;

// The header form of every entry, in place (ASCII commas become full-width).
void ToHeaderForms(CStringArray& entries) {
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

class ExportJob {
public:
    ExportJob(const ExportSettings& s, ExportTarget& file, CBlockOut& writer, ExportOutlet& outlet)
        : m_s(s), m_file(file), m_writer(writer), m_outlet(outlet) {}
    ~ExportJob() {  // series back to the host and the file closed on any way out
        ReleaseAll();
        if (m_bOpen) CloseFile();
    }
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    ExportResult Go(CString& strOutFile);

private:
    ExportResult Start(CString& strOutFile);
    ExportResult Export(int nFirst, int nLast, int nType, int nParameter, IIndicatorCatalog* pCatalog);
    IKlineChain* CachedSeries(size_t nAt, int nUpper, int nType, int nParameter);
    bool Stopped() const { return m_s.pStop && m_s.pStop->load(std::memory_order_relaxed); }
    bool Flush() {
        if (m_nText) {
            if (!m_writer.Write(m_pText.get(), m_nText)) m_bWriteFailed = true;
            // The writer may read those bytes until its next Write or Settle: rows go on in the other block.
            std::swap(m_pText, m_pHandedOver);
            std::swap(m_nCapacity, m_nHandedOverCapacity);
        }
        m_nText = 0;
        return !m_bWriteFailed;
    }
    // After a failure anywhere: the rows finished before it reach the file. A row half formed never
    // does, as a row's bytes count only once it is whole.
    void FlushWholeLines() {
        if (m_bWriteFailed || !m_bOpen) return;
        Flush();
    }
    // Every block written, then the file closed under its name; false when either failed.
    bool CloseFile() {
        m_bOpen = false;
        const bool bSettled = m_writer.Settle();
        return m_file.Close() && bSettled;
    }
    bool MemoryTight(unsigned int nFigure) { return nFigure >= kMemoryReliefThreshold || AddressSpaceShort(); }
    bool AddressSpaceShort() {
        m_nFetchedSinceProbe = 0;
        return m_outlet.AddressSpaceShort();
    }
    // Cached series go back while memory is tight. A relief that leaves it tight released nothing that
    // was filling it: the next waits until the figure has grown by kReliefRegrowth. Without bProbeDue,
    // a figure below the threshold after a relief that left memory loose is taken as loose: the address
    // space is not probed.
    void RelieveMemory(bool bProbeDue);
    // Room for nSize more bytes. While less than kRowRoom is free the buffer doubles, until it holds the
    // flush size and that room (64 KiB, 128 KiB, ... 2 MiB).
    char* Room(size_t nSize) {
        const size_t nFree = m_nCapacity - m_nText;
        if (nFree < nSize || (nFree < kRowRoom && m_nCapacity < kFlushSize + kRowRoom)) {
            const size_t nWant = std::max({2 * m_nCapacity, m_nText + nSize, kFirstBufferSize});
            std::unique_ptr<char[]> pText(new char[nWant]);
            if (m_nText) std::memcpy(pText.get(), m_pText.get(), m_nText);
            m_pText = std::move(pText);
            m_nCapacity = nWant;
        }
        return m_pText.get() + m_nText;
    }
    void ReleaseAll() {
        while (ReleaseFirstSeries()) {
        }
    }
    bool ReleaseFirstSeries() {
        POSITION pos = m_cache.GetStartPosition();
        if (!pos) return false;
        IGoodsInfo* pGoods = nullptr;
        size_t nAt = 0;
        m_cache.GetNextAssoc(pos, pGoods, nAt);
        m_securities[nAt].Release();
        m_cache.RemoveKey(pGoods);
        return true;
    }
    void CollectSecurities();
    // The series of security g and its rows of the day, into the text buffer; false when the host threw
    // or memory ran out on the way (the day's rows of it formed until then stay).
    bool FetchAndFormDay(size_t g, uint32_t nDay, int nUpper, int nType, int nParameter);
    // The rows of one security on one day, into the text buffer. Host calls throughout: it owns nothing
    // that needs a destructor, so a guard around it may skip its frame.
    void FormDay(Security& sec, uint32_t nDay);
    void FormFields(Security& sec);

    const ExportSettings& m_s;
    ExportTarget& m_file;
    CBlockOut& m_writer;
    ExportOutlet& m_outlet;
    bool m_bOpen = false, m_bWriteFailed = false, m_bIntraday = false;
    bool m_bReliefFutile = false;
    bool m_bFlushedInDay = false;  // rows of the security's day reached the file: no second try of it
    bool m_bNullWhileShort = false;  // the host answered null while the address space was short
    bool m_bSecondTry = false;       // a security's day once more after relief: a null is the host's answer
    unsigned int m_nFutileFigure = 0;  // the figure a futile relief left
    // What the series fetched since the address space was last probed hold at the least (the first
    // fetch probes).
    uint64_t m_nFetchedSinceProbe = kProbeAfterBytes;
    SeriesCache m_cache;
    std::vector<Security> m_securities;
    std::vector<int> m_ids;  // one per entry, looked up once: the catalogue cannot change during a run
    std::string m_goodsText;  // the goods fields of every security, one after the other
    std::unique_ptr<char[]> m_pText;  // whole rows waiting for the file
    size_t m_nText = 0, m_nCapacity = 0;
    std::unique_ptr<char[]> m_pHandedOver;  // the block the writer took last, empty until the first
    size_t m_nHandedOverCapacity = 0;
    char m_szDate[16] = {};
    int m_nDateLength = 0;
};

void ExportJob::CollectSecurities() {
    CMapPtrToPtr set;  // pointer identity: a security in two boards comes once
    set.InitHashTable(kSeriesCacheBuckets);
    for (int b = 0; b < m_s.boards.GetSize(); ++b) {
        IBoardDirectory* pDir = m_s.pBoardDirectory;
        const char* pszBoard = m_s.boards[b];
        IBoard* pBoard = pDir ? CallHost([=] { return pDir->FindBoard(pszBoard); }) : nullptr;
        if (!pBoard) continue;  // the directory forgot it since OnOK
        GoodsListHold list(pBoard);
        const int nCount = list.Ask(m_s.pGroup);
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
        m_securities.emplace_back(static_cast<IGoodsInfo*>(pKey));
    }
}

void ExportJob::FormFields(Security& sec) {
    IGoodsInfo* pGoods = sec.pGoods;
    const char* pszFullCode = pGoods->GetFullCode();
    const char* pszName = pGoods->GetName();
    const char* pszCode = pGoods->GetCode();
    std::string fields;  // only after the host's answers: nothing of ours lives across them
    FormGoodsFields(fields, pszName, pszFullCode, pszCode);
    sec.nFieldsAt = m_goodsText.size();
    sec.nFieldsLength = fields.size();
    m_goodsText += fields;
    m_goodsText.resize(sec.nFieldsAt + InCopySteps(fields.size()));  // PutRowLead reads whole steps
    sec.bFields = true;
}

void ExportJob::FormDay(Security& sec, uint32_t day) {
    IKlineChain* pSeries = sec.series.Get();
    int i = sec.nNext;
    // Walking on from the last bar written lands on the day's first bar: the one before it is of an
    // earlier day. Anywhere else FindDate decides, and the host may answer with any bar of the day.
    if (i < 0 || sec.nNextDate != day) {
        i = pSeries->FindDate(day);
        if (i == -1 || pSeries->GetDate(i) != day) return;
        if (m_bIntraday) {
            while (i >= 0 && pSeries->GetDate(i) == day) --i;
            ++i;
        }
    }
    if (!sec.bFields) FormFields(sec);
    const char* pFields = m_goodsText.data() + sec.nFieldsAt;
    const size_t nFields = sec.nFieldsLength;
    const int* pIds = m_ids.data();
    const size_t nIds = m_ids.size();
    const size_t nRowMost = kRowLeadMax + nFields + kCopyStep + nIds * kValueFieldMax + 2;
    uint32_t next;
    do {  // bar i is known to be of the day
        char* p = Room(nRowMost);
        p = PutRowLead(p, m_szDate, m_nDateLength, m_bIntraday, m_bIntraday ? pSeries->GetTime(i) : 0, pFields,
                       nFields);
        for (size_t k = 0; k < nIds; ++k) p = PutValue(p, pSeries->GetValue(i, pIds[k]));
        p = PutLineEnd(p);
        m_nText = (size_t)(p - m_pText.get());  // the row counts once whole
        if (m_nText >= kFlushSize) {
            m_bFlushedInDay = true;
            if (!Flush()) return;
        }
        next = pSeries->GetDate(++i);
    } while (next == day);
    sec.nNext = i;
    sec.nNextDate = next;
}

ExportResult ExportJob::Go(CString& strOutFile) {
    ExportResult result = ExportResult::kFailed;
    try {
        result = Start(strOutFile);
    } catch (...) {  // out of memory, or the host threw (HostCallFailed): a failure, never a short file called done
        FlushWholeLines();
    }
    ReleaseAll();
    // On the disk under its final name however the run ended; bytes that did not get there fail the run.
    if (m_bOpen && !CloseFile() && (result == ExportResult::kDone || result == ExportResult::kStopped))
        result = ExportResult::kWriteFailed;
    return result;
}

ExportResult ExportJob::Start(CString& strOutFile) {
    IMarketGroup* pGroup = m_s.pGroup;
    if (!pGroup || !m_s.pPeriod || !m_s.pPeriod->pPeriod) return ExportResult::kNotStarted;
    const int nFirst = m_s.nFirstDay, nLast = m_s.nLastDay;
    if (!IsDayNumber(nFirst) || !IsDayNumber(nLast)) return ExportResult::kNotStarted;
    CString strPath;
    if (!FormExportPath(m_s.strFolder, nFirst, nLast, m_s.now, m_s.strFileType, strPath))
        return ExportResult::kNotStarted;
    strOutFile = strPath;  // before any host call: a failure names the file it meant

    IIndicatorCatalog* pCatalog = CallHost([=] { return pGroup->GetIndicatorCatalog(); });
    IKlinePeriod* pPeriod = m_s.pPeriod->pPeriod;
    const int nType = CallHost([=] { return pPeriod->GetPeriodType(); });
    m_bIntraday = (CallHost([=] { return pPeriod->GetPeriodFlags(0); }) & kPeriodFlagIntraday) != 0;
    const int nParameter = m_s.pPeriod->nParameter;
    CreateResult created = m_file.Create(strPath);
    for (int n = 2; created == CreateResult::kNameTaken && n <= kMostNameCounter; ++n) {
        strOutFile = WithNameCounter(strPath, n);
        created = m_file.Create(strOutFile);
    }
    if (created == CreateResult::kNameTaken) strOutFile = strPath;  // every counter taken: the name the run meant
    if (created != CreateResult::kCreated) return ExportResult::kOpenFailed;
    m_bOpen = true;
    return Export(nFirst, nLast, nType, nParameter, pCatalog);
}

IKlineChain* ExportJob::CachedSeries(size_t nAt, int nUpper, int nType, int nParameter) {
    Security& sec = m_securities[nAt];
    if (sec.bFetched) return sec.series.Get();
    IGoodsInfo* pGoods = sec.pGoods;
    SeriesHold series(CallHost([=] { return pGoods->GetKlineChain(0, nUpper, nType, nParameter); }));
    // A host short of room may answer null for a series it has: asked again after relief, its answer holds.
    if (!series.Get() && !m_bSecondTry && AddressSpaceShort()) {
        m_bNullWhileShort = true;
        throw HostCallFailed();
    }
    if (IKlineChain* pSeries = series.Get()) {
        const int nBars = CallHost([=] { return pSeries->GetCount(); });
        if (nBars > 0) m_nFetchedSinceProbe += (uint64_t)nBars * LeastBarBytes(m_ids.size());
    }
    m_cache.SetAt(pGoods, nAt);  // null too: the host is asked once per run
    sec.Keep(series.Take());
    return sec.series.Get();
}

bool ExportJob::FetchAndFormDay(size_t g, uint32_t nDay, int nUpper, int nType, int nParameter) {
    const bool bFetch = !m_securities[g].bFetched;
    m_bNullWhileShort = false;
    try {
        if (!CachedSeries(g, nUpper, nType, nParameter)) return true;
    } catch (...) {
        return false;
    }
    Security& sec = m_securities[g];
    if (!TryCallHost([&] { FormDay(sec, nDay); })) return false;
    // Memory grows only with a fetch: a day whose series do not all fit at once is still written whole.
    if (bFetch) RelieveMemory(m_nFetchedSinceProbe >= kProbeAfterBytes);
    return true;
}

void ExportJob::RelieveMemory(bool bProbeDue) {
    if (m_cache.IsEmpty()) return;
    unsigned int nFigure = m_outlet.MemoryUsage();
    if (!bProbeDue && !m_bReliefFutile && nFigure < kMemoryReliefThreshold) return;
    if (!MemoryTight(nFigure)) {
        m_bReliefFutile = false;
        return;
    }
    if (m_bReliefFutile) {
        if (nFigure < m_nFutileFigure) m_nFutileFigure = nFigure;  // growth counts from the lowest figure
        if (nFigure - m_nFutileFigure < kReliefRegrowth) return;
    }
    do {
        ReleaseFirstSeries();
        nFigure = m_outlet.MemoryUsage();
    } while (!m_cache.IsEmpty() && MemoryTight(nFigure));
    m_bReliefFutile = MemoryTight(nFigure);
    m_nFutileFigure = nFigure;
}

ExportResult ExportJob::Export(int nFirst, int nLast, int nType, int nParameter, IIndicatorCatalog* pCatalog) {
    m_cache.InitHashTable(kSeriesCacheBuckets);
    CStringArray entries = m_s.entries;
    ToHeaderForms(entries);
    std::string header;
    AppendHeaderLine(header, entries);
    m_pText.reset(new char[kFirstBufferSize]);
    m_nCapacity = kFirstBufferSize;
    std::memcpy(Room(header.size()), header.data(), header.size());
    m_nText = header.size();
    m_ids.assign((size_t)entries.GetSize(), -1);
    for (int k = 0; k < entries.GetSize(); ++k) {
        const CString lookup = LookupFormOfEntry(entries[k]);
        const char* pszName = lookup;
        int* pId = &m_ids[(size_t)k];
        if (pCatalog) CallHost([=] { return pCatalog->FindIndicator(pszName, pId); });
    }

    CollectSecurities();
    const size_t nGoods = m_securities.size();

    const long long nDays = (long long)DaysBetween(nFirst, nLast) + 1;
    const long long nUpper = nDays > 0 ? nDays * (long long)nGoods : 0;
    ProgressPacer pacer(m_outlet, m_outlet.BeginProgress(nUpper > INT_MAX ? INT_MAX : (int)nUpper));

    // Calendar steps: each day once in any time zone.
    for (int nDay = nFirst; nDay <= nLast && !m_bWriteFailed && !Stopped(); nDay = NextDayNumber(nDay)) {
        m_nDateLength = FormDateText(m_szDate, nDay);
        for (size_t g = 0; g < nGoods && !Stopped(); ++g) {
            const size_t nMark = m_nText;
            m_bFlushedInDay = false;
            if (!FetchAndFormDay(g, (uint32_t)nDay, nLast + 1, nType, nParameter)) {
                // Out of room in the host, or in the run: once more from the day's first row, after every
                // cached series went back; a host that still fails fails the run, and a null then is its
                // answer. Rows of the day already in the file would be written twice: no second try then.
                if (m_bFlushedInDay || !(m_bNullWhileShort || MemoryTight(m_outlet.MemoryUsage())))
                    throw HostCallFailed();
                m_nText = nMark;
                ReleaseAll();
                m_bSecondTry = true;
                const bool bDone = FetchAndFormDay(g, (uint32_t)nDay, nLast + 1, nType, nParameter);
                m_bSecondTry = false;
                if (!bDone) throw HostCallFailed();
            }
            pacer.Step();
            if (m_bWriteFailed) break;
        }
        RelieveMemory(true);
    }
    if (!m_bWriteFailed) Flush();  // the last block; Go settles it as it closes the file
    pacer.Finish();
    if (m_bWriteFailed) return ExportResult::kWriteFailed;
    return Stopped() ? ExportResult::kStopped : ExportResult::kDone;  // the flag is never lowered during a run
}
}  // namespace

ExportResult ExportRun::Go(ExportTarget& file, CBlockOut& writer, ExportOutlet& outlet, CString& strOutFile) const {
    ExportJob job(m_settings, file, writer, outlet);
    return job.Go(strOutFile);
}
