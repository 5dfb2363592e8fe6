#include "host/core/faults.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace market {

const FaultName kFaultNames[] = {
    {"series-null", FaultKind::kSeriesNull, "GetKlineChain answers null"},
    {"series-throws", FaultKind::kSeriesThrows, "GetKlineChain throws across the interface"},
    {"goods-list-negative", FaultKind::kGoodsListNegative, "GetGoodsList hands out its list with a negative count"},
    {"goods-list-missing", FaultKind::kGoodsListMissing, "GetGoodsList answers a count and no list"},
    {"goods-list-null-entries", FaultKind::kGoodsListNullEntries, "GetGoodsList's every second entry is null"},
    {"find-board-fails", FaultKind::kFindBoardFails, "FindBoard answers null"},
    {"find-goods-fails", FaultKind::kFindGoodsFails, "FindGoods answers null"},
    {"find-indicator-fails", FaultKind::kFindIndicatorFails, "FindIndicator answers 0"},
    {"dates-out-of-order", FaultKind::kDatesOutOfOrder, "GetDate answers the date of the mirrored bar"},
    {"values-non-finite", FaultKind::kValuesNonFinite, "GetValue answers NaN, +inf and -inf in turn"},
    {"memory-full", FaultKind::kMemoryFull, "GetMemoryUsage answers 0xFFFFFFFF"},
    {"board-name-unterminated", FaultKind::kBoardNameUnterminated,
     "the board picker's name fills 255 bytes without a terminator"},
};
const size_t kFaultNameCount = sizeof kFaultNames / sizeof kFaultNames[0];

bool ParseFault(const std::string& text, FaultKind& kind, uint64_t& nth) {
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
            return true;
        }
    }
    return false;
}

namespace {
class FaultySeries final : public IKlineChain {
public:
    FaultySeries(IKlineChain* inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}
    int GetCount() override { return m_inner->GetCount(); }
    uint32_t GetDate(int i) override {
        if (m_plan.Hit(FaultKind::kDatesOutOfOrder)) return m_inner->GetDate(m_inner->GetCount() - 1 - i);
        return m_inner->GetDate(i);
    }
    uint32_t GetTime(int i) override { return m_inner->GetTime(i); }
    float GetValue(int i, int id) override {
        if (m_plan.Hit(FaultKind::kValuesNonFinite)) {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
            return odd[m_plan.Calls() % 3];
        }
        return m_inner->GetValue(i, id);
    }
    void Release() override {
        m_inner->Release();
        delete this;
    }
    int FindDate(uint32_t day) override { return m_inner->FindDate(day); }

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
    } catch (const std::bad_alloc&) {
        inner->Release();
        return nullptr;
    }
}

}  // namespace market
