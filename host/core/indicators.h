// The host's indicator catalogue: names the plug-in looks up and the values they give per bar.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/market_data.h"
#include "sdk/sdk.h"

namespace market {

using sdk::kValueAmount;
using sdk::kValueClose;
using sdk::kValueHigh;
using sdk::kValueLow;
using sdk::kValueOpen;
using sdk::kValueVolume;
const int kFirstComputedId = kValueAmount + 1;

struct Indicator {
    enum Kind { kField, kMa, kEma, kMacd } kind = kField;
    int field = kValueClose;  // kField
    int a = 0, b = 0, c = 0;  // N for MA and EMA; S, L, M for MACD
};

// "CLOSE", "MA(5)", "MACD(12,26,9)": exact text, no blanks, positive integer parameters.
bool ParseIndicator(const std::string& text, Indicator& out);

// MA, EMA or MACD over the closes for every bar, computed in double and rounded to float once at the end
// (a field indicator gives zeros: its values are the bars' own).
std::vector<float> ComputeIndicator(const std::vector<double>& closes, const Indicator& ind);

// The entries of a list such as the export's ("CLOSE,MA(5),MACD(12,26,9),"), split at the commas
// outside parentheses, as they are: the texts a run will look up.
std::vector<std::string> EntryTexts(const std::string& entries);

// Ids per text, stable for the catalogue's life; safe to call from any thread.
class IndicatorCatalog {
public:
    // The id of a known text, or -1.
    int Find(const std::string& text);
    // The indicator behind an id; false for an id never handed out.
    bool Lookup(int id, Indicator& out);
    // Names the picker offers.
    static const std::vector<std::string>& PickerNames();

private:
    std::mutex m_lock;
    std::map<std::string, int> m_ids;
    std::vector<Indicator> m_computed;  // id - kFirstComputedId
};

}  // namespace market
