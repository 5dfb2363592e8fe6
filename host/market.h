// Builds the host's market objects from a market folder.
#pragma once
#include <memory>
#include <string>

#include "host/host_services.h"
#include "host/options.h"

// The market of options.market, its pickers answered from options.pickBoards / pickIndicators when given.
// Null with a message (GBK) naming the file and line when the folder cannot be read whole.
std::unique_ptr<HostMarket> LoadHostMarket(const HostOptions& options, std::string& error);
