#include "host/core/faults.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace market {

const FaultRunName kFaultRunNames[] = {
    {kRunDailyExport, "export-daily", "daily export"},
    {kRunIntradayExport, "export-intraday", "intraday export"},
    {kRunBaseData, "basedata", "basedata"},
    {kRunBoardPicker, "pick-board", "export's board picker"},
};
const size_t kFaultRunNameCount = sizeof kFaultRunNames / sizeof kFaultRunNames[0];

namespace {
const unsigned kExport = kRunDailyExport | kRunIntradayExport;
const unsigned kBoth = kExport | kRunBaseData;
}  // namespace

// Which runs call each operation is checked by tests/e2e/test_faults.py, run by run.
#define QEL_THROWS(name, op, call, runs) \
    {name "-throws", FaultKind::kThrows, HostOp::op, call " throws across the interface", runs}
const FaultName kFaultNames[] = {
    {"series-null", FaultKind::kSeriesNull, HostOp::kNone, "GetKlineChain answers null", kExport},
    {"goods-list-negative", FaultKind::kGoodsListNegative, HostOp::kNone,
     "GetGoodsList hands out its list with a negative count", kBoth},
    {"goods-list-missing", FaultKind::kGoodsListMissing, HostOp::kNone, "GetGoodsList answers a count and no list",
     kBoth},
    {"goods-list-null-entries", FaultKind::kGoodsListNullEntries, HostOp::kNone,
     "GetGoodsList's every second entry is null", kBoth},
    {"find-board-fails", FaultKind::kFindBoardFails, HostOp::kNone, "FindBoard answers null", kBoth},
    {"find-goods-fails", FaultKind::kFindGoodsFails, HostOp::kNone, "FindGoods answers null", kRunBaseData},
    {"find-indicator-fails", FaultKind::kFindIndicatorFails, HostOp::kNone, "FindIndicator answers 0", kExport},
    {"dates-out-of-order", FaultKind::kDatesOutOfOrder, HostOp::kNone, "GetDate answers the date of the mirrored bar",
     kBoth},
    {"values-non-finite", FaultKind::kValuesNonFinite, HostOp::kNone, "GetValue answers NaN, +inf and -inf in turn",
     kBoth},
    {"memory-full", FaultKind::kMemoryFull, HostOp::kNone, "GetMemoryUsage answers 0xFFFFFFFF", kExport},
    {"board-name-unterminated", FaultKind::kBoardNameUnterminated, HostOp::kNone,
     "the board picker's name fills 255 bytes without a terminator", kRunBoardPicker},
    QEL_THROWS("series", kGetKlineChain, "GetKlineChain", kExport),
    QEL_THROWS("day-series", kGetDayKlineChain, "GetDayKlineChain", kRunBaseData),
    QEL_THROWS("count", kGetCount, "IKlineChain::GetCount", kBoth),
    QEL_THROWS("date", kGetDate, "IKlineChain::GetDate", kBoth),
    QEL_THROWS("time", kGetTime, "IKlineChain::GetTime", kRunIntradayExport),
    QEL_THROWS("value", kGetValue, "IKlineChain::GetValue", kBoth),
    QEL_THROWS("find-date", kFindDate, "IKlineChain::FindDate", kExport),
    QEL_THROWS("release", kRelease, "IKlineChain::Release (after taking the series back)", kBoth),
    QEL_THROWS("goods-list", kGetGoodsList, "GetGoodsList", kBoth),
    QEL_THROWS("free-goods-list", kFreeGoodsList, "FreeGoodsList (after taking the list back)", kBoth),
    QEL_THROWS("find-board", kFindBoard, "FindBoard", kBoth),
    QEL_THROWS("find-goods", kFindGoods, "FindGoods", kRunBaseData),
    QEL_THROWS("find-indicator", kFindIndicator, "FindIndicator", kExport),
    QEL_THROWS("indicator-catalog", kGetIndicatorCatalog, "GetIndicatorCatalog", kExport),
    QEL_THROWS("memory", kGetMemoryUsage, "GetMemoryUsage", kExport),
    QEL_THROWS("name", kGetName, "IGoodsInfo::GetName", kExport),
    QEL_THROWS("full-code", kGetFullCode, "IGoodsInfo::GetFullCode", kBoth),
    QEL_THROWS("code", kGetCode, "IGoodsInfo::GetCode", kExport),
    QEL_THROWS("is-index", kIsIndex, "IGoodsInfo::IsIndex", kRunBaseData),
    QEL_THROWS("market-tag", kGetMarketTag, "IGoodsInfo::GetMarketTag", kRunBaseData),
    QEL_THROWS("period-type", kGetPeriodType, "IKlinePeriod::GetPeriodType", kExport),
    QEL_THROWS("period-flags", kGetPeriodFlags, "IKlinePeriod::GetPeriodFlags", kExport),
};
#undef QEL_THROWS
const size_t kFaultNameCount = sizeof kFaultNames / sizeof kFaultNames[0];

bool ParseFault(const std::string& text, FaultKind& kind, HostOp& op, uint64_t& nth) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    nth = 0;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        nth = std::strtoull(digits.c_str(), nullptr, 10);
        if (nth == 0) return false;
    }
    for (size_t k = 0; k < kFaultNameCount; ++k) {
        if (name == kFaultNames[k].name) {
            kind = kFaultNames[k].kind;
            op = kFaultNames[k].op;
            return true;
        }
    }
    return false;
}

void FaultPlan::Throw() const {
    if (raise) raise();
    throw std::bad_alloc();
}

bool FaultTouchesSeries(const FaultPlan& plan) {
    switch (plan.Kind()) {
    case FaultKind::kDatesOutOfOrder:
    case FaultKind::kValuesNonFinite:
        return true;
    case FaultKind::kThrows:
        switch (plan.Op()) {
        case HostOp::kGetCount: case HostOp::kGetDate: case HostOp::kGetTime: case HostOp::kGetValue:
        case HostOp::kFindDate: case HostOp::kRelease:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

namespace {
class FaultySeries final : public IKlineChain {
public:
    FaultySeries(IKlineChain* inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}
    int GetCount() override {
        m_plan.ThrowIfPlanned(HostOp::kGetCount);
        return m_inner->GetCount();
    }
    uint32_t GetDate(int i) override {
        m_plan.ThrowIfPlanned(HostOp::kGetDate);
        if (m_plan.Hit(FaultKind::kDatesOutOfOrder)) return m_inner->GetDate(m_inner->GetCount() - 1 - i);
        return m_inner->GetDate(i);
    }
    uint32_t GetTime(int i) override {
        m_plan.ThrowIfPlanned(HostOp::kGetTime);
        return m_inner->GetTime(i);
    }
    float GetValue(int i, int id) override {
        m_plan.ThrowIfPlanned(HostOp::kGetValue);
        if (m_plan.Hit(FaultKind::kValuesNonFinite)) {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
            return odd[m_plan.Calls() % 3];
        }
        return m_inner->GetValue(i, id);
    }
    void Release() override {
        FaultPlan& plan = m_plan;
        m_inner->Release();
        delete this;
        plan.ThrowIfPlanned(HostOp::kRelease);
    }
    int FindDate(uint32_t day) override {
        m_plan.ThrowIfPlanned(HostOp::kFindDate);
        return m_inner->FindDate(day);
    }

private:
    ~FaultySeries() = default;
    IKlineChain* m_inner;
    FaultPlan& m_plan;
};
}  // namespace

IKlineChain* WrapFaultySeries(IKlineChain* inner, FaultPlan& plan) {
    if (!inner) return nullptr;
    try {
        return new FaultySeries(inner, plan);
    } catch (const std::bad_alloc&) {  // out of memory: the caller throws as the host does
        inner->Release();
        throw;
    }
}

}  // namespace market
