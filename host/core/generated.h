// A market the host makes up from a seed, for benchmarks at scale: generate.txt holds one line
// "seed,securities,day_bars,minute_days,minute_bars_per_day".
#pragma once
#include <string>

#include "host/core/market_data.h"

namespace market {

// False with "generate.txt:1: what" when the line is not five fitting numbers.
bool LoadGeneratedMarket(const std::string& text, MarketData& out, std::string& error);

}  // namespace market
