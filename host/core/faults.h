// Host operations that misbehave on purpose (qelhost --fault NAME[:N]): the N-th call of one
// operation, or every call, answers wrongly in a named way, so tests see how the plug-in copes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sdk/sdk.h"

namespace market {

enum class FaultKind {
    kNone,
    kSeriesNull,             // GetKlineChain answers null
    kSeriesThrows,           // GetKlineChain throws across the interface
    kGoodsListNegative,      // GetGoodsList hands out the list and answers a negative count
    kGoodsListMissing,       // GetGoodsList answers the count and no list
    kGoodsListNullEntries,   // every second entry of the list is null
    kFindBoardFails,
    kFindGoodsFails,
    kFindIndicatorFails,
    kDatesOutOfOrder,        // GetDate answers the date of the mirrored bar
    kValuesNonFinite,        // GetValue answers NaN, +inf, -inf in turn
    kMemoryFull,             // GetMemoryUsage answers 0xFFFFFFFF
    kBoardNameUnterminated,  // GetBoardName fills 255 bytes and writes no terminator
};

struct FaultName {
    const char* name;
    FaultKind kind;
    const char* what;
};
// Every fault by name, in one table for the parser and the help text.
extern const FaultName kFaultNames[];
extern const size_t kFaultNameCount;

// "NAME" or "NAME:N" (N >= 1); false on an unknown name or a bad N.
bool ParseFault(const std::string& text, FaultKind& kind, uint64_t& nth);

class FaultPlan {
public:
    void Set(FaultKind kind, uint64_t nth) {
        m_kind = kind;
        m_nth = nth;
    }
    FaultKind Kind() const { return m_kind; }
    // True when this call of operation `kind` misbehaves; calls of the planned operation are counted.
    bool Hit(FaultKind kind) {
        if (kind != m_kind) return false;
        const uint64_t n = ++m_calls;
        return m_nth == 0 || n == m_nth;
    }
    uint64_t Calls() const { return m_calls; }
    // Throws out of the host's call as a host built by another compiler would. Null: a C++ exception.
    std::function<void()> raise;

private:
    FaultKind m_kind = FaultKind::kNone;
    uint64_t m_nth = 0;  // 0: every call
    std::atomic<uint64_t> m_calls{0};
};

// A series whose GetDate or GetValue misbehaves as the plan says; owns `inner` and releases it with itself.
IKlineChain* WrapFaultySeries(IKlineChain* inner, FaultPlan& plan);

}  // namespace market
