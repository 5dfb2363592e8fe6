// The host's market objects behind the data interfaces, built from MarketData. Portable: text for the
// plug-in goes through the converter, pickers through the hooks, so the native tests drive them all.
#pragma once
#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/faults.h"
#include "host/core/indicators.h"
#include "host/core/market_data.h"
#include "host/core/series.h"
#include "sdk/sdk.h"

namespace market {

class Market;

// An IHostList over fixed elements; a position is the address of the next element's slot.
class HostList : public IHostList {
public:
    void* GetHeadPosition() override;
    void* GetNext(void** pPosition) override;
    std::vector<void*> items;
};

class GoodsObject final : public IGoodsInfo {
public:
    GoodsObject(Market& market, size_t index, const Security& s, const std::string& hostName);
    uint32_t GetMarketTag() override;
    const char* GetCode() override;
    const char* GetName() override;
    const char* GetFullCode() override;
    IKlineChain* GetDayKlineChain(int nLower, int nUpper) override;
    int IsIndex() override;
    IKlineChain* GetKlineChain(int nLower, int nUpper, int nType, int nParameter) override;
    const std::string& FullCode() const { return m_fullCode; }

private:
    Market& m_market;
    size_t m_index;
    std::string m_fullCode, m_name;
    uint32_t m_tag = 0;
    bool m_isIndex;
};

class BoardObject final : public IBoard {
public:
    BoardObject(Market& market, std::vector<GoodsObject*> members, std::string hostPath)
        : m_market(market), m_members(std::move(members)), path(std::move(hostPath)) {}
    int GetGoodsList(IMarketGroup* pGroup, IGoodsInfo*** pppGoods) override;
    void FreeGoodsList(IGoodsInfo** ppGoods) override;

private:
    int HandOut(IMarketGroup* pGroup, IGoodsInfo*** pppGoods);
    Market& m_market;
    std::vector<GoodsObject*> m_members;

public:
    const std::string path;  // in the host's encoding
};

class PeriodObject final : public IKlinePeriod {
public:
    PeriodObject(int type, unsigned int flags, FaultPlan& faults) : m_type(type), m_flags(flags), m_faults(faults) {}
    int GetPeriodType() override {
        m_faults.ThrowIfPlanned(HostOp::kGetPeriodType);
        return m_type;
    }
    unsigned int GetPeriodFlags(int) override {
        m_faults.ThrowIfPlanned(HostOp::kGetPeriodFlags);
        return m_flags;
    }

private:
    int m_type;
    unsigned int m_flags;
    FaultPlan& m_faults;
};

class PeriodDirectory : public IPeriodDirectory {
public:
    IHostList* GetList() override { return &list; }
    HostList list;
};

class CatalogObject : public IIndicatorCatalog {
public:
    CatalogObject(Market& market, IndicatorCatalog& catalog) : m_market(market), m_catalog(catalog) {}
    int FindIndicator(const char* pszName, int* pId) override;

private:
    Market& m_market;
    IndicatorCatalog& m_catalog;
};

class GroupObject final : public IMarketGroup {
public:
    GroupObject(Market& market, const Group& g, std::string hostName);
    const char* GetName() override { return m_name.c_str(); }
    void* GetDirectory(int nKind, int nId) override;
    IIndicatorCatalog* GetIndicatorCatalog() override;
    int SelectIndicator(HWND hOwner, char* pName60, int* pOut) override;
    bool Covers(const std::string& fullCode) const;

private:
    Market& m_market;
    std::string m_name;
    std::vector<std::string> m_prefixes;  // empty: every market
};

class GoodsDirectory : public IGoodsDirectory {
public:
    explicit GoodsDirectory(Market& market) : m_market(market) {}
    IGoodsInfo* FindGoods(const char* pszFullCode) override;

private:
    Market& m_market;
};

class BoardDirectory : public IBoardDirectory {
public:
    explicit BoardDirectory(Market& market) : m_market(market) {}
    IBoard* FindBoard(const char* pszPath) override;
    void GetBoardName(IBoard* hBoard, char* pBuffer256) override;

private:
    Market& m_market;
};

class GroupDirectory : public IMarketGroupDirectory {
public:
    IHostList* GetList() override { return &list; }
    HostList list;
};

// How the pickers answer: from the queues when the run is automated (an exhausted queue is a cancel);
// a person at the modal list otherwise.
struct PickerHooks {
    bool automated = false;
    std::vector<std::string> boards, indicators;   // in the host's encoding
    // Shows a modal list; the picked index or -1. Null: nothing is ever picked.
    std::function<int(HWND owner, const std::string& title, const std::vector<std::string>& items)> choose;
    std::function<void(const std::string& text)> note;  // why an answer picked nothing (host encoding)
};

// Copies text into a buffer of `size` bytes, cut before a double-byte character it would split.
void CopyHostText(const std::string& text, char* buffer, size_t size);

class Market {
public:
    // `toHost` null keeps texts as they are.
    Market(MarketData data, TextConverter toHost, PickerHooks hooks);
    Market(const Market&) = delete;
    Market& operator=(const Market&) = delete;

    IGoodsDirectory* Goods() { return &m_goodsDir; }
    IBoardDirectory* Boards() { return &m_boardDir; }
    IMarketGroupDirectory* Groups() { return &m_groupDir; }
    IBoard* SelectBoard(HWND hOwner);
    uint64_t SeriesBytesOutstanding() const { return m_counters.seriesBytes; }
    // From now on hands out views of series made once and held (the daily and one-minute ones now, the
    // other periods at their first fetch). A market too big to hold stays lazy.
    // The figures of `indicators` (catalogue texts; others are skipped) are made for those series too,
    // period by period in security order, the order a run over the market reads them in.
    void Preload(const std::vector<std::string>& indicators = {});
    // The two counter lines; true when something handed out never came back.
    bool LeakReport(std::vector<std::string>& lines) const;

    // Internals the objects share.
    // Null for no series; out of memory it throws as the host does.
    IKlineChain* MakeSeries(size_t security, int type, int parameter, int lower, int upper);
    GoodsObject* FindGoods(const std::string& fullCode);
    BoardObject* FindBoard(const std::string& hostPath);
    bool IsOurs(IBoard* board) const;
    GroupObject* OurGroup(IMarketGroup* group) const;
    IGoodsInfo** HandOutList(std::vector<IGoodsInfo*>& goods);
    void TakeBackList(IGoodsInfo** list);
    PeriodDirectory& Periods() { return m_periodDir; }
    CatalogObject& Catalog() { return m_catalogObject; }
    IndicatorCatalog& Indicators() { return m_catalog; }
    bool PickIndicator(HWND hOwner, std::string& name);
    HandOutCounters& Counters() { return m_counters; }
    FaultPlan& Faults() { return m_faults; }

private:
    std::string ToHost(const std::string& utf8) const;
    IBoard* PickBoard(HWND hOwner);
    // False when memory ran out on the way.
    bool TryMakeSeries(size_t security, int type, int parameter, int lower, int upper, IKlineChain*& made);
    // The held series of an offered period, made at its first use; null when the host holds none for it
    // (no --preload, or a period it does not offer). Throws when memory runs out.
    HeldSeries* Held(size_t security, int type, int parameter);
    // The whole series of a period, made of `bars` (left for the caller, in `storage` when made).
    HeldSeries* MakeHeld(size_t security, size_t period, std::vector<Bar>& storage, BarRange& bars);
    std::unique_ptr<HeldSeries>& HeldSlot(size_t security, size_t period);

    MarketData m_data;
    TextConverter m_toHost;
    PickerHooks m_hooks;
    std::mutex m_pickLock;
    size_t m_nextBoardPick = 0, m_nextIndicatorPick = 0;

    HandOutCounters m_counters;
    FaultPlan m_faults;
    IndicatorCatalog m_catalog;
    SeriesHome m_home{m_data.bars.get(), m_catalog, m_counters};  // its outOfMemory throws through m_faults
    BufferPool<Bar> m_scratchBuffers;  // bars made for one fetch
    // With --preload: security * period count + the period's row; empty otherwise.
    std::vector<std::unique_ptr<HeldSeries>> m_held;
    std::mutex m_heldLock;  // guards making the held series after Preload
    CatalogObject m_catalogObject{*this, m_catalog};
    std::vector<std::unique_ptr<GoodsObject>> m_goods;
    std::vector<std::unique_ptr<BoardObject>> m_boards;
    std::vector<std::unique_ptr<GroupObject>> m_groups;
    std::vector<std::unique_ptr<PeriodObject>> m_periodObjects;
    std::vector<KlinePeriodItem> m_periodItems;
    PeriodDirectory m_periodDir;
    GoodsDirectory m_goodsDir{*this};
    BoardDirectory m_boardDir{*this};
    GroupDirectory m_groupDir;
    std::unordered_map<std::string, GoodsObject*> m_goodsByCode;
    std::unordered_map<std::string, BoardObject*> m_boardsByPath;
    std::mutex m_listLock;
    std::set<IGoodsInfo**> m_listsOut;
};

}  // namespace market
