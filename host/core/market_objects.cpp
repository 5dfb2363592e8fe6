/*
 * Presents a loaded market through the interfaces a plug-in calls: securities, boards, groups,
 * periods and indicators. Market's constructor builds and owns these objects, and lookups return
 * pointers to them. Bar series are made per request from a held series, from the store or from the
 * raw bars, and goods lists are allocated per call and taken back by address. FaultPlan can alter
 * or fail many of the calls. Exceptions of the host's own are caught here and become either the
 * host's throw or an answer of nothing picked.
 */
#include "host/core/market_objects.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/core/periods.h"

namespace market {

namespace {
struct PeriodRow { const char* name; int type; int parameter; };
// A row's number is also the period's place in the periods list and in the table of held series,
// so the order and the count here fix both layouts.
const PeriodRow kPeriods[] = {
    {u8"1分钟", kPeriodMinute, 1}, {u8"5分钟", kPeriodMinute, 5}, {u8"15分钟", kPeriodMinute, 15},
    {u8"30分钟", kPeriodMinute, 30}, {u8"60分钟", kPeriodMinute, 60}, {u8"日线", kPeriodDay, 1},
    {u8"周线", kPeriodWeek, 1}, {u8"月线", kPeriodMonth, 1},
};
const uint8_t kPeriodOffered = 1;
const size_t kPeriodCount = sizeof kPeriods / sizeof kPeriods[0];

// The row of an offered period, or kPeriodCount.
size_t PeriodRowOf(int type, int parameter) {
    for (size_t k = 0; k < kPeriodCount; ++k)
        if (kPeriods[k].type == type && kPeriods[k].parameter == parameter) return k;
    return kPeriodCount;
}

// f()'s answer; out of memory in it, the host throws as it does for any call, once f's frames and the
// catch are done with (a foreign exception raised inside a catch would skip the runtime's end of it).
template <class F>
auto AnswerOrThrow(FaultPlan& faults, F f) -> decltype(f()) {
    // The answer starts as null or 0 and lives outside the try block, so that it can be returned
    // after the handler has ended. Whatever f throws is treated as out of memory.
    decltype(f()) answer{};
    bool bOutOfMemory = false;
    try {
        answer = f();
    } catch (...) {
        bOutOfMemory = true;
    }
    if (bOutOfMemory) faults.Throw();
    return answer;
}
}  // namespace

// Copies at most size - 1 bytes and always terminates, cutting between characters and not inside
// one. With a size of 4 and two double-byte characters, the first makes n = 2, the second would
// need 4 of the 3 usable bytes, and the copy stops at 2.
void CopyHostText(const std::string& text, char* buffer, size_t size) {
    // A size of 0 would make size - 1 wrap to a huge number below.
    if (!buffer || size == 0) return;
    size_t n = 0;
    while (n < text.size()) {
        // In GBK a byte from 0x81 to 0xFE leads a two-byte character; other bytes are counted as
        // one.
        const size_t width = (unsigned char)text[n] >= 0x81 && (unsigned char)text[n] <= 0xFE ? 2 : 1;
        if (n + width > size - 1 || n + width > text.size()) break;
        n += width;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// ---- lists ----

void* HostList::GetHeadPosition() { return items.empty() ? nullptr : &items[0]; }

// A position is the address of a slot in `items`, so the vector must not grow or shrink while a
// caller walks it. The position is checked against the vector's bounds before it is read. After
// the last element it becomes null, which ends the caller's loop.
void* HostList::GetNext(void** pPosition) {
    if (!pPosition || !*pPosition) return nullptr;
    void** slot = static_cast<void**>(*pPosition);
    if (slot < items.data() || slot >= items.data() + items.size()) {
        *pPosition = nullptr;  // not a position of this list
        return nullptr;
    }
    void* element = *slot;
    *pPosition = slot + 1 < items.data() + items.size() ? slot + 1 : nullptr;
    return element;
}

// ---- securities ----

GoodsObject::GoodsObject(Market& market, size_t index, const Security& s, const std::string& hostName)
    : m_market(market), m_index(index), m_fullCode(s.fullCode), m_name(hostName), m_isIndex(s.isIndex) {
    // On a little-endian machine a prefix of "ABCD" gives the tag 0x44434241.
    std::memcpy(&m_tag, m_fullCode.data(), sizeof m_tag);  // the prefix's bytes in memory order
}

// Every answer below may be made to throw (--fault NAME-throws); each throws before anything of its
// own needs a destructor, as a foreign exception skips the host's frames.
uint32_t GoodsObject::GetMarketTag() {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetMarketTag);
    return m_tag;
}
const char* GoodsObject::GetCode() {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetCode);
    // Points into m_fullCode just past the prefix: "ABCD600" gives "600". Nothing is allocated,
    // and the text lasts as long as the object keeps it.
    return m_fullCode.c_str() + kPrefixLength;
}
const char* GoodsObject::GetName() {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetName);
    return m_name.c_str();
}
const char* GoodsObject::GetFullCode() {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetFullCode);
    return m_fullCode.c_str();
}
int GoodsObject::IsIndex() {
    m_market.Faults().ThrowIfPlanned(HostOp::kIsIndex);
    return m_isIndex ? 1 : 0;
}

IKlineChain* GoodsObject::GetDayKlineChain(int nLower, int nUpper) {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetDayKlineChain);
    return m_market.MakeSeries(m_index, kPeriodDay, 1, nLower, nUpper);
}

IKlineChain* GoodsObject::GetKlineChain(int nLower, int nUpper, int nType, int nParameter) {
    FaultPlan& faults = m_market.Faults();
    // This fault is asked about before the planned throw, so null wins when both are set.
    // GetDayKlineChain does not ask about it.
    if (faults.Hit(FaultKind::kSeriesNull)) return nullptr;
    faults.ThrowIfPlanned(HostOp::kGetKlineChain);
    return m_market.MakeSeries(m_index, nType, nParameter, nLower, nUpper);
}

// ---- boards ----

int BoardObject::GetGoodsList(IMarketGroup* pGroup, IGoodsInfo*** pppGoods) {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetGoodsList);
    if (!pppGoods) return 0;
    *pppGoods = nullptr;
    return AnswerOrThrow(m_market.Faults(), [&] { return HandOut(pGroup, pppGoods); });  // nothing out when it throws
}

// Runs inside AnswerOrThrow, so a failed allocation here has unwound these frames before the host
// throws. A list that goes out belongs to the caller until FreeGoodsList.
int BoardObject::HandOut(IMarketGroup* pGroup, IGoodsInfo*** pppGoods) {
    std::vector<IGoodsInfo*> picked;
    if (pGroup) {
        const GroupObject* group = m_market.OurGroup(pGroup);
        // A pointer that is not one of the market's groups gives 0 and no list.
        if (!group) return 0;
        for (GoodsObject* g : m_members)
            if (group->Covers(g->FullCode())) picked.push_back(g);
    } else {
        picked.assign(m_members.begin(), m_members.end());
    }
    // No empty list is handed out, so after an answer of 0 there is nothing to free.
    if (picked.empty()) return 0;
    FaultPlan& faults = m_market.Faults();
    const int n = (int)picked.size();
    // The count is answered with the list pointer still null. As no list is made, the counters
    // stay balanced.
    if (faults.Hit(FaultKind::kGoodsListMissing)) return n;
    // Nulls every second entry and keeps the count: of five entries, those at 1 and 3.
    if (faults.Hit(FaultKind::kGoodsListNullEntries))
        for (size_t i = 1; i < picked.size(); i += 2) picked[i] = nullptr;
    *pppGoods = m_market.HandOutList(picked);
    // The list is already out when the count is negated, so it still has to be freed for the leak
    // report to balance.
    return faults.Hit(FaultKind::kGoodsListNegative) ? -n : n;
}

void BoardObject::FreeGoodsList(IGoodsInfo** ppGoods) {
    // The list is taken back before the planned throw, so that fault does not show up as a leaked
    // list.
    m_market.TakeBackList(ppGoods);
    m_market.Faults().ThrowIfPlanned(HostOp::kFreeGoodsList);
}

// Out of memory in a lookup (std::string may throw), the host throws as it would for any other call.
IBoard* BoardDirectory::FindBoard(const char* pszPath) {
    m_market.Faults().ThrowIfPlanned(HostOp::kFindBoard);
    if (!pszPath || m_market.Faults().Hit(FaultKind::kFindBoardFails)) return nullptr;
    return AnswerOrThrow(m_market.Faults(), [&]() -> IBoard* { return m_market.FindBoard(pszPath); });
}

void BoardDirectory::GetBoardName(IBoard* hBoard, char* pBuffer256) {
    if (!pBuffer256) return;
    // The pointer is checked before the cast below reads through it; one that is not ours gives an
    // empty name.
    if (!m_market.IsOurs(hBoard)) { pBuffer256[0] = '\0'; return; }
    if (m_market.Faults().Hit(FaultKind::kBoardNameUnterminated)) {
        const std::string& path = static_cast<BoardObject*>(hBoard)->path;
        // Fills 255 bytes and lays the path over them without a terminator. A path of 10 bytes is
        // followed by 245 X's, and the buffer's last byte is left as the caller had it.
        std::memset(pBuffer256, 'X', 255);
        std::memcpy(pBuffer256, path.data(), std::min<size_t>(path.size(), 255));
        return;
    }
    CopyHostText(static_cast<BoardObject*>(hBoard)->path, pBuffer256, 256);
}

IGoodsInfo* GoodsDirectory::FindGoods(const char* pszFullCode) {
    m_market.Faults().ThrowIfPlanned(HostOp::kFindGoods);
    if (!pszFullCode || m_market.Faults().Hit(FaultKind::kFindGoodsFails)) return nullptr;
    return AnswerOrThrow(m_market.Faults(), [&]() -> IGoodsInfo* { return m_market.FindGoods(pszFullCode); });
}

// ---- groups ----

GroupObject::GroupObject(Market& market, const Group& g, std::string hostName)
    : m_market(market), m_name(std::move(hostName)), m_prefixes(g.prefixes) {}

void* GroupObject::GetDirectory(int nKind, int nId) {
    // The cast to the interface has to come before the conversion to void*, because a base class
    // may sit at another address than the whole object.
    if (nKind == sdk::kDirPeriodsKind && nId == sdk::kDirPeriodsId) return static_cast<IPeriodDirectory*>(&m_market.Periods());
    return nullptr;
}

IIndicatorCatalog* GroupObject::GetIndicatorCatalog() {
    m_market.Faults().ThrowIfPlanned(HostOp::kGetIndicatorCatalog);
    return &m_market.Catalog();
}

// Answers 1 with the name written, or 0 with both outputs untouched.
int GroupObject::SelectIndicator(HWND hOwner, char* pName60, int* pOut) {
    if (!pName60) return 0;
    std::string name;
    // An exception from the picker counts as nothing picked, so it does not reach the plug-in.
    try {
        if (!m_market.PickIndicator(hOwner, name)) return 0;
    } catch (...) {
        return 0;
    }
    CopyHostText(name, pName60, 60);
    // The lookup uses the name as copied, at most 59 bytes, so the id belongs to the text the
    // caller sees. An unknown name gives -1 here while the answer stays 1.
    if (pOut) *pOut = m_market.Indicators().Find(pName60);
    return 1;
}

// A group without prefixes covers every market, which is what ReadGroups sets up when there is no
// groups.csv.
bool GroupObject::Covers(const std::string& fullCode) const {
    if (m_prefixes.empty()) return true;
    for (const std::string& p : m_prefixes)
        if (fullCode.compare(0, kPrefixLength, p) == 0) return true;
    return false;
}

int CatalogObject::FindIndicator(const char* pszName, int* pId) {
    m_market.Faults().ThrowIfPlanned(HostOp::kFindIndicator);
    if (!pszName) return 0;
    // The planned failure looks just like an unknown name and does not reach the catalogue.
    const int id = m_market.Faults().Hit(FaultKind::kFindIndicatorFails)
                       ? -1
                       : AnswerOrThrow(m_market.Faults(), [&] { return m_catalog.Find(pszName); });
    // The id is written on failure too, as -1.
    if (pId) *pId = id;
    return id >= 0 ? 1 : 0;
}

// ---- the market ----

Market::Market(MarketData data, TextConverter toHost, PickerHooks hooks)
    : m_data(std::move(data)), m_toHost(toHost), m_hooks(std::move(hooks)) {
    // m_home is passed to every series made here, and this hook gives its users the host's own
    // throw. It captures `this`, so the Market must stay at its address.
    m_home.outOfMemory = [this] { m_faults.Throw(); };
    m_goods.reserve(m_data.goods.size());
    for (size_t i = 0; i < m_data.goods.size(); ++i) {
        const Security& s = m_data.goods[i];
        // Object i stands for m_data.goods[i]; the boards' member indexes and MakeSeries rely on
        // that. The map can hold plain pointers because the objects are allocated singly and do
        // not move when the vector grows.
        m_goods.push_back(std::make_unique<GoodsObject>(*this, i, s, ToHost(s.name)));
        m_goodsByCode.emplace(s.fullCode, m_goods.back().get());
    }
    for (const Board& b : m_data.boards) {
        std::vector<GoodsObject*> members;
        for (size_t i : b.members) members.push_back(m_goods[i].get());
        m_boards.push_back(std::make_unique<BoardObject>(*this, std::move(members), ToHost(b.path)));
        // Keyed by the path in the host's encoding, since that is the form in which a plug-in asks
        // for it. Should two paths convert to the same text, the first one stays in the map.
        m_boardsByPath.emplace(m_boards.back()->path, m_boards.back().get());
    }
    for (const Group& g : m_data.groups) {
        m_groups.push_back(std::make_unique<GroupObject>(*this, g, ToHost(g.name)));
        // The list stores untyped pointers, so the interface has to be chosen before its address
        // is put in.
        m_groupDir.list.items.push_back(static_cast<IMarketGroup*>(m_groups.back().get()));
    }
    // Sized once before the loop, because the directory's list keeps the addresses of these items
    // and a later growth would leave them dangling.
    m_periodItems.resize(kPeriodCount);
    for (size_t k = 0; k < m_periodItems.size(); ++k) {
        const PeriodRow& row = kPeriods[k];
        m_periodObjects.push_back(
            std::make_unique<PeriodObject>(row.type, row.type == kPeriodMinute ? kPeriodFlagIntraday : 0, m_faults));
        KlinePeriodItem& item = m_periodItems[k];
        // Clears the bytes of the name past its terminator as well as every field not set below.
        std::memset(&item, 0, sizeof item);
        item.bFlags = kPeriodOffered;
        CopyHostText(ToHost(row.name), item.szName, sizeof item.szName);
        item.pPeriod = m_periodObjects.back().get();
        item.nParameter = row.parameter;
        m_periodDir.list.items.push_back(&item);
    }
}

// Falls back to the UTF-8 text when there is no converter or the conversion fails, so a caller
// always gets the text in some form.
std::string Market::ToHost(const std::string& utf8) const {
    std::string out;
    if (!m_toHost) return utf8;
    return m_toHost(utf8, out) ? out : utf8;
}

IKlineChain* Market::MakeSeries(size_t security, int type, int parameter, int lower, int upper) {
    IKlineChain* made = nullptr;
    // Out of memory the host throws, as a host of another compiler would: a null is a series it has not.
    if (!TryMakeSeries(security, type, parameter, lower, upper, made)) m_faults.Throw();
    return made;
}

// False means an exception was caught; true with `made` null means there are no bars to give. A
// held series is tried first, then the store when the bars are not in memory, then a fresh build.
// MakeSeries throws only after this has returned, so no frame here is skipped.
bool Market::TryMakeSeries(size_t security, int type, int parameter, int lower, int upper, IKlineChain*& made) {
    made = nullptr;
    if (security >= m_data.goods.size() || !m_data.bars) return true;
    KlineSeries* series = nullptr;  // released again when anything after its making fails
    const SeriesOrigin origin{security, type, parameter, lower, upper};
    try {
        if (HeldSeries* held = Held(security, type, parameter)) {
            // The same cut as BuildPeriod's, over the whole series made once.
            const std::vector<SeriesBar>& all = held->Bars();
            // A limit of 0 or less leaves that side open, and both limits are inclusive. With
            // lower 0 and upper 20240131, lo is 0 and the cut ends after the last bar dated
            // 20240131, minute bars of that day included. Both searches need the bars in ascending
            // date order.
            const uint32_t lo = lower > 0 ? (uint32_t)lower : 0, hi = upper > 0 ? (uint32_t)upper : UINT32_MAX;
            auto first = std::lower_bound(all.begin(), all.end(), lo,
                                          [](const SeriesBar& b, uint32_t d) { return b.date < d; });
            // The search starts at `first`, so limits the wrong way round give an empty range and
            // a null answer, not a negative length.
            auto last = std::upper_bound(first, all.end(), hi,
                                         [](uint32_t d, const SeriesBar& b) { return d < b.date; });
            if (first == last) return true;
            // The view is given as an offset and a count within the held series, while its origin
            // keeps the limits the caller asked for.
            KlineSeries* view =
                new KlineSeries(*held, (size_t)(first - all.begin()), (size_t)(last - first), origin, m_home);
            made = FaultTouchesSeries(m_faults) ? WrapFaultySeries(view, m_faults) : view;
            return true;
        }
        // Bars not held in memory are made once; the series and its figures are read back from the store
        // after that.
        const bool stored = !m_data.bars->Held();
        // The limits are part of the key, so each cut of a period is an entry of its own. The
        // slashes keep the numbers apart: 1/23 and 12/3 would otherwise be the same text. "bars"
        // is added for the bars, and the series gets the bare key.
        const std::string key = stored ? std::to_string(security) + "/" + std::to_string(type) + "/" +
                                             std::to_string(parameter) + "/" + std::to_string(lower) + "/" +
                                             std::to_string(upper) + "/"
                                       : std::string();
        if (stored) {
            // The buffer comes from a pool. On a hit it moves into the series, on a miss it goes
            // back to be used again.
            std::vector<SeriesBar> kept = m_home.bars.Take();
            if (m_home.store.Get(key + "bars", kept) && !kept.empty())
                series = new KlineSeries(std::move(kept), origin, m_home, key);
            else
                m_home.bars.Give(std::move(kept));
        }
        if (!series) {
            std::vector<Bar> storage = m_scratchBuffers.Take();
            BarRange bars;
            // A result without bars makes no series and stores nothing, so the same request is
            // built again the next time.
            if (BuildPeriod(*m_data.bars, security, type, parameter, lower, upper, storage, bars) && bars.size()) {
                series = new KlineSeries(bars, origin, m_home, key);
                // Stored from the series and not from `bars`, so what is read back later is
                // already in the series' own form.
                if (stored) m_home.store.Put(key + "bars", series->Bars());
            }
            m_scratchBuffers.MakeRoom();
            // The range may point into this storage, so it goes back to the pool only after the
            // series has been made.
            m_scratchBuffers.Give(std::move(storage));
        }
        if (!series) return true;
        KlineSeries* ready = series;
        series = nullptr;  // the wrapper releases it itself when it cannot be made
        made = FaultTouchesSeries(m_faults) ? WrapFaultySeries(ready, m_faults) : ready;
        return true;
    } catch (...) {
        // Only a series not yet passed to the wrapper is still ours to release; `made` is null at
        // this point.
        if (series) series->Release();
        return false;
    }
}

GoodsObject* Market::FindGoods(const std::string& fullCode) {
    auto it = m_goodsByCode.find(fullCode);
    return it == m_goodsByCode.end() ? nullptr : it->second;
}

BoardObject* Market::FindBoard(const std::string& hostPath) {
    // The automated board picker comes through this function too, so its picks are stamped like a
    // plug-in's own lookups.
    CallStamps::First(m_counters.stamps.firstBoard);
    auto it = m_boardsByPath.find(hostPath);
    return it == m_boardsByPath.end() ? nullptr : it->second;
}

// Compares addresses only and reads nothing through the pointer, so it may be asked about a
// pointer that came from elsewhere.
bool Market::IsOurs(IBoard* board) const {
    if (!board) return false;
    for (const auto& b : m_boards)
        if (b.get() == board) return true;
    return false;
}

// Like IsOurs, but it gives back the host's own type, so the caller needs no cast. A null or
// unknown pointer gives null.
GroupObject* Market::OurGroup(IMarketGroup* group) const {
    for (const auto& g : m_groups)
        if (g.get() == group) return g.get();
    return nullptr;
}

IGoodsInfo** Market::HandOutList(std::vector<IGoodsInfo*>& goods) {
    // The array stays owned here until it is in the set. If the insert throws, the array is freed
    // and nothing has been counted as out.
    std::unique_ptr<IGoodsInfo*[]> list(new IGoodsInfo*[goods.size()]);
    std::copy(goods.begin(), goods.end(), list.get());
    std::lock_guard<std::mutex> hold(m_listLock);
    m_listsOut.insert(list.get());
    m_counters.listsOut++;
    return list.release();
}

// Only an address still in the set is deleted, and it leaves the set first, under the lock. Of two
// threads giving back the same list, one finds it and the other returns.
void Market::TakeBackList(IGoodsInfo** list) {
    if (!list) return;
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        if (!m_listsOut.erase(list)) return;  // not ours, or freed twice: leave it alone
        m_counters.listsFreed++;
    }
    delete[] list;
}

IBoard* Market::SelectBoard(HWND hOwner) {
    // An exception from the hook or from a string is answered as if nothing had been picked.
    try {
        return PickBoard(hOwner);
    } catch (...) {
        return nullptr;
    }
}

IBoard* Market::PickBoard(HWND hOwner) {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(m_pickLock);
        if (m_hooks.automated) {
            // When the prepared picks are used up the answer is null, the same as a cancelled
            // picker.
            if (m_nextBoardPick >= m_hooks.boards.size()) return nullptr;
            // The position moves on even when the board turns out to be unknown, so the next call
            // gets the next entry.
            path = m_hooks.boards[m_nextBoardPick++];
            BoardObject* board = FindBoard(path);
            if (!board && m_hooks.note) m_hooks.note("board picker: no board " + path);
            return board;
        }
    }
    // From here on m_pickLock is free, so an open chooser does not block another pick.
    if (!m_hooks.choose || m_boards.empty()) return nullptr;
    std::vector<std::string> paths;
    // Listed in the order of m_boards, so the number chosen can be used as an index into it.
    for (const auto& b : m_boards) paths.push_back(b->path);
    const int k = m_hooks.choose(hOwner, ToHost(u8"选择板块"), paths);
    return k >= 0 && (size_t)k < m_boards.size() ? m_boards[(size_t)k].get() : nullptr;
}

// Gives the name only; SelectIndicator looks up its id. Prepared names are passed on without
// checking them against the catalogue.
bool Market::PickIndicator(HWND hOwner, std::string& name) {
    {
        std::lock_guard<std::mutex> hold(m_pickLock);
        if (m_hooks.automated) {
            if (m_nextIndicatorPick >= m_hooks.indicators.size()) return false;
            name = m_hooks.indicators[m_nextIndicatorPick++];
            return true;
        }
    }
    if (!m_hooks.choose) return false;
    const std::vector<std::string>& names = IndicatorCatalog::PickerNames();
    const int k = m_hooks.choose(hOwner, ToHost(u8"选择指标"), names);
    // A negative number means no choice, and one past the list is treated the same way.
    if (k < 0 || (size_t)k >= names.size()) return false;
    name = names[(size_t)k];
    return true;
}

HeldSeries* Market::Held(size_t security, int type, int parameter) {
    const size_t period = PeriodRowOf(type, parameter);
    // The table is empty unless Preload has set it up, and a period that is not offered has no
    // column in it. Both send TryMakeSeries on to its other ways.
    if (m_held.empty() || period == kPeriodCount) return nullptr;
    // The lock is kept while a missing series is made, so two threads cannot fill the same slot.
    // The pointer outlives the lock because a filled slot is not made again.
    std::lock_guard<std::mutex> hold(m_heldLock);
    if (HeldSeries* held = HeldSlot(security, period).get()) return held;
    std::vector<Bar> storage;
    BarRange bars;
    return MakeHeld(security, period, storage, bars);
}

// One row of periods per security: with 8 periods, the daily series (row 5) of security 2 is at 2
// * 8 + 5 = 21. Callers hold m_heldLock.
std::unique_ptr<HeldSeries>& Market::HeldSlot(size_t security, size_t period) {
    return m_held[security * kPeriodCount + period];
}

HeldSeries* Market::MakeHeld(size_t security, size_t period, std::vector<Bar>& storage, BarRange& bars) {
    // Limits of 0 and 0 ask for the whole series; TryMakeSeries cuts it for each request.
    const SeriesOrigin whole{security, kPeriods[period].type, kPeriods[period].parameter, 0, 0};
    BuildPeriod(*m_data.bars, security, whole.type, whole.parameter, whole.lower, whole.upper, storage, bars);
    std::unique_ptr<HeldSeries>& slot = HeldSlot(security, period);
    // The slot is filled even when the range is empty, so a security without bars is remembered
    // and not built again. `bars` stays with the caller, which lets Preload compute figures from
    // it.
    slot = std::make_unique<HeldSeries>(bars, whole);
    return slot.get();
}

// Call this before other threads fetch series, because Held looks at m_held's size without the
// lock. A second call does nothing once the table exists.
void Market::Preload(const std::vector<std::string>& indicators) {
    if (!m_data.bars || !m_data.bars->FitsPreload() || !m_held.empty()) return;  // too big: served lazily from the store
    std::vector<int> ids;
    for (const std::string& text : indicators) {
        const int id = m_catalog.Find(text);
        // Drops unknown texts, whose id is -1, and plain fields, whose values are the bars' own.
        if (id >= kFirstComputedId) ids.push_back(id);
    }
    try {
        m_held.resize(m_data.goods.size() * kPeriodCount);
        std::lock_guard<std::mutex> hold(m_heldLock);
        std::vector<Bar> storage;  // one for every series: made bars go in it each time
        // Makes all daily series first, then the 1-minute ones. The slots of the other periods
        // stay null until Held fills them on first use.
        for (size_t period : {PeriodRowOf(kPeriodDay, 1), PeriodRowOf(kPeriodMinute, 1)})
            for (size_t i = 0; i < m_data.goods.size(); ++i) {
                // The figures from the same bars: bars made on request would be made again for each id.
                BarRange bars;
                HeldSeries& held = *MakeHeld(i, period, storage, bars);
                for (size_t k = 0; k < ids.size(); ++k) {
                    bool bOutOfMemory = false;
                    held.Figures(ids[k], m_data.bars.get(), m_catalog, m_home.heldFigures, bOutOfMemory, bars);
                    // Clearing the list ends this loop, as its size is now 0, and spares the later
                    // series the attempt while their bars are still made.
                    if (bOutOfMemory) ids.clear();  // the rest are made at their first use
                }
            }
    } catch (const std::bad_alloc&) {
        // What did not fit is made at its first fetch, which throws as the host does if it fails again.
    }
}

// True means something was handed out and not given back, or the counts differ in some other way.
// Both lines are added in either case.
bool Market::LeakReport(std::vector<std::string>& lines) const {
    // Each counter is read once, so the numbers printed and the verdict agree even if a call
    // changes them meanwhile.
    const uint64_t so = m_counters.seriesOut, sr = m_counters.seriesReleased;
    const uint64_t lo = m_counters.listsOut, lf = m_counters.listsFreed;
    lines.push_back("series handed out " + std::to_string(so) + ", released " + std::to_string(sr));
    lines.push_back("goods lists handed out " + std::to_string(lo) + ", freed " + std::to_string(lf));
    return so != sr || lo != lf;
}

}  // namespace market
