// Host operations that misbehave on purpose (qelhost --fault NAME[:N]): the N-th call of one
// operation, or every call, answers wrongly in a named way, so tests see how the plug-in copes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sdk/sdk.h"

namespace market {

// What a fault does; kFaultNames says it in words.
enum class FaultKind {
    kNone,
    kThrows,  // the operation of FaultPlan::Op() throws across the interface
    kSeriesNull,
    kGoodsListNegative,
    kGoodsListMissing,
    kGoodsListNullEntries,
    kFindBoardFails,
    kFindGoodsFails,
    kFindIndicatorFails,
    kDatesOutOfOrder,
    kValuesNonFinite,
    kMemoryFull,
    kBoardNameUnterminated,
};

// Every host operation either command calls, each of which a fault "NAME-throws" makes throw.
enum class HostOp {
    kNone,
    kGetKlineChain, kGetDayKlineChain, kGetCount, kGetDate, kGetTime, kGetValue, kFindDate, kRelease,
    kGetGoodsList, kFreeGoodsList, kFindBoard, kFindGoods, kFindIndicator, kGetIndicatorCatalog,
    kGetMemoryUsage, kGetName, kGetFullCode, kGetCode, kIsIndex, kGetMarketTag, kGetPeriodType,
    kGetPeriodFlags,
};

// The runs of qelhost that call a fault's operation, so a test of the fault knows how to make it fire.
enum FaultRun : unsigned {
    kRunNone = 0,            // no command calls the operation
    kRunDailyExport = 1,     // export of a daily period
    kRunIntradayExport = 2,  // export of an intraday period
    kRunBaseData = 4,        // basedata (command 2)
    kRunBoardPicker = 8,     // export with the board picker answered (--pick-board)
};
struct FaultRunName {
    FaultRun run;
    const char* token;  // as --faults lists it
    const char* words;  // as --help says it
};
extern const FaultRunName kFaultRunNames[];
extern const size_t kFaultRunNameCount;

struct FaultName {
    const char* name;
    FaultKind kind;
    HostOp op;
    const char* what;
    unsigned runs;  // FaultRun bits
};
// Every fault by name, in one table for the parser, the help text and the tests.
extern const FaultName kFaultNames[];
extern const size_t kFaultNameCount;

// "NAME" or "NAME:N" (N >= 1); false on an unknown name or a bad N.
bool ParseFault(const std::string& text, FaultKind& kind, HostOp& op, uint64_t& nth);

class FaultPlan {
public:
    void Set(FaultKind kind, HostOp op, uint64_t nth) {
        m_kind = kind;
        m_op = op;
        m_nth = nth;
    }
    FaultKind Kind() const { return m_kind; }
    HostOp Op() const { return m_op; }
    // True when this call of operation `kind` misbehaves; calls of the planned operation are counted,
    // and so are the calls that misbehave.
    bool Hit(FaultKind kind) {
        if (kind != m_kind) return false;
        const uint64_t n = ++m_calls;
        if (m_nth != 0 && n != m_nth) return false;
        ++m_raised;
        return true;
    }
    // Throws out of the host's call when this call of `op` is the planned one. Called where the host's
    // frames own nothing that needs a destructor: a foreign exception skips them.
    void ThrowIfPlanned(HostOp op) {
        if (m_kind == FaultKind::kThrows && op == m_op && Hit(FaultKind::kThrows)) Throw();
    }
    // As a host built by another compiler throws (raise, set on Win32), else a C++ exception.
    void Throw() const;
    uint64_t Calls() const { return m_calls; }
    uint64_t Raised() const { return m_raised; }
    std::function<void()> raise;

private:
    FaultKind m_kind = FaultKind::kNone;
    HostOp m_op = HostOp::kNone;
    uint64_t m_nth = 0;  // 0: every call
    std::atomic<uint64_t> m_calls{0}, m_raised{0};
};

// Whether series need the wrapper below for the planned fault.
bool FaultTouchesSeries(const FaultPlan& plan);
// A series whose calls misbehave as the plan says; owns `inner` and releases it with itself.
IKlineChain* WrapFaultySeries(IKlineChain* inner, FaultPlan& plan);

}  // namespace market
