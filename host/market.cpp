// The simulated host's market: the portable market objects with GBK texts and the host's pickers.
#include "host/market.h"

#include <windows.h>

#include <vector>

#include "host/core/market_objects.h"
#include "host/list_picker.h"
#include "host/text.h"
#include "sdk/host_call.h"

std::unique_ptr<market::Market> LoadHostMarket(const HostOptions& options, std::string& error) {
    market::MarketData data;
    std::string why;
    if (!market::LoadMarketFolder(options.market, data, why, Utf8ToGbkChecked)) {
        error = "market " + options.market + ": " + Utf8ToGbk(why);  // lossy: it may quote a text GBK lacks
        return nullptr;
    }
    market::PickerHooks hooks;
    // Any --pick option makes both pickers answer from their queues, so no dialog waits for a person.
    hooks.automated = !options.pickBoards.empty() || !options.pickIndicators.empty();
    hooks.boards = options.pickBoards;
    hooks.indicators = options.pickIndicators;
    hooks.choose = PickFromList;
    hooks.note = [](const std::string& gbk) { ReportLine("qelhost: " + GbkToUtf8(gbk)); };
    auto folder = std::make_unique<market::Market>(std::move(data), Utf8ToGbkChecked, std::move(hooks));
    market::FaultPlan& faults = folder->Faults();
    faults.Set(options.fault, options.faultOp, options.faultNth);
    // A C++ exception of a host built by another compiler, as it crosses the interface; out of memory too.
    faults.raise = [] {
        const ULONG_PTR args[3] = {0x19930520, 0, 0};
        RaiseException(kForeignCppException, EXCEPTION_NONCONTINUABLE, 3, args);
    };
    return folder;
}

bool ReportMarketLeaks(market::Market& market) {
    std::vector<std::string> lines;
    const bool leak = market.LeakReport(lines);
    // How often the faulty operation was called (a test picks a call in the middle of a run by it) and
    // how often it misbehaved: a test of a fault that never fired proves nothing.
    const market::FaultPlan& faults = market.Faults();
    if (faults.Kind() != market::FaultKind::kNone)
        lines.push_back("fault: the operation was called " + std::to_string(faults.Calls()) +
                        " times, the fault raised " + std::to_string(faults.Raised()) + " times");
    for (const std::string& line : lines) ReportLine(line);
    return leak;
}
