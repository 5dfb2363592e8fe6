// Builds the host's market objects from a market folder.
#pragma once
#include <memory>
#include <string>

#include "host/host_services.h"
#include "host/options.h"

// The market of options.market with GBK texts, its pickers answered from options.pickBoards /
// pickIndicators when given, its faults from --fault. Null with a message (GBK) naming the file
// and line when the folder cannot be read whole.
std::unique_ptr<market::Market> LoadHostMarket(const HostOptions& options, std::string& error);
// Prints the market's counters; true when something handed out did not come back.
bool ReportMarketLeaks(market::Market& market);
