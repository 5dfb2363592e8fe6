/*
 * Turns indicator texts into small descriptions, hands out integer ids for them and computes their
 * values from closing prices. IndicatorCatalog::Find parses a text and returns either a bar
 * field's fixed number or an id from its table; Lookup goes the other way, and ComputeIndicator
 * works from the description Lookup gives. The table is shared between threads under one lock, and
 * entries are added but not removed.
 */
#include "host/core/indicators.h"

#include <cstring>

namespace market {

namespace {
const int kMaxParameter = 1000000;

struct FieldName { const char* name; int field; };
const FieldName kFields[] = {
    {"OPEN", kValueOpen}, {"HIGH", kValueHigh}, {"LOW", kValueLow},
    {"CLOSE", kValueClose}, {"VOL", kValueVolume}, {"AMOUNT", kValueAmount},
};

// On failure `out` may hold the numbers read so far; ParseIndicator drops them.
bool ParseParameters(const std::string& text, size_t pos, std::vector<int>& out) {
    // pos is just past "("; the list runs to the closing ")" at the end of the text.
    if (text.size() < pos + 2 || text.back() != ')') return false;
    const size_t end = text.size() - 1;
    // For "MACD(12,26,9)" pos starts at 5 and end is 12: 12 stops at the comma, 26 at the next,
    // and 9 stops at end, which is success. "MA(5,)" comes round with no digit left and fails.
    while (pos <= end) {
        long long v = 0;
        size_t digits = 0;
        while (pos < end && text[pos] >= '0' && text[pos] <= '9') {
            v = v * 10 + (text[pos] - '0');
            // Checked after each digit, so a long run of digits is refused before v can overflow.
            if (v > kMaxParameter) return false;
            ++pos, ++digits;
        }
        if (digits == 0 || v <= 0) return false;
        out.push_back((int)v);
        if (pos == end) return true;
        if (text[pos] != ',') return false;
        ++pos;
    }
    return false;
}

// e(0) = x(0); e(i) = (2 x(i) + (N - 1) e(i-1)) / (N + 1), in exactly this form.
double EmaStep(double x, double previous, int n) { return (2.0 * x + (double)(n - 1) * previous) / (double)(n + 1); }

// Closes 10 and 13 with n = 5 give 10 and then (26 + 40) / 6 = 11. Empty input gives an empty
// result.
std::vector<double> Ema(const std::vector<double>& x, int n) {
    std::vector<double> e(x.size());
    for (size_t i = 0; i < x.size(); ++i) e[i] = i == 0 ? x[0] : EmaStep(x[i], e[i - 1], n);
    return e;
}

// Ema(x, a) - Ema(x, b), both in the one loop: each step's division waits for the one before it, and
// two independent chains side by side take little longer than one. The same operations, the same bits.
std::vector<double> EmaDifference(const std::vector<double>& x, int a, int b) {
    std::vector<double> dif(x.size());
    double ea = 0.0, eb = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        // Both averages start from the same value, so the first difference is 0.
        ea = i == 0 ? x[0] : EmaStep(x[i], ea, a);
        eb = i == 0 ? x[0] : EmaStep(x[i], eb, b);
        dif[i] = ea - eb;
    }
    return dif;
}
}  // namespace

bool ParseIndicator(const std::string& text, Indicator& out) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] >= 'A' && text[pos] <= 'Z') ++pos;
    const std::string name = text.substr(0, pos);
    std::vector<int> params;
    // Text may end after the name, but what follows it must be a whole parameter list; "MA5" fails
    // here.
    if (pos < text.size() && (text[pos] != '(' || !ParseParameters(text, pos + 1, params))) return false;
    Indicator ind;
    if (name == "MA" || name == "EMA") {
        // A bare "MA" has no parameters and fails here, as there is no default length.
        if (params.size() != 1) return false;
        ind.kind = name == "MA" ? Indicator::kMa : Indicator::kEma;
        ind.a = params[0];
    } else if (name == "MACD") {
        if (params.size() != 3) return false;
        ind.kind = Indicator::kMacd;
        ind.a = params[0], ind.b = params[1], ind.c = params[2];
    } else {
        if (!params.empty()) return false;
        bool found = false;
        for (const FieldName& f : kFields)
            if (name == f.name) ind.field = f.field, found = true;
        if (!found) return false;
    }
    // Written on success alone, so a failed parse leaves the caller's value alone.
    out = ind;
    return true;
}

std::vector<float> ComputeIndicator(const std::vector<double>& close, const Indicator& ind) {
    const size_t n = close.size();
    std::vector<float> out(n);
    switch (ind.kind) {
    case Indicator::kField:
        break;
    case Indicator::kMa:
        // The first bars average what there is. MA(3) over 1, 2, 3, 4 gives 1, 1.5, 2 and 3. Bars
        // times length is the cost, the price of not carrying a running sum.
        for (size_t i = 0; i < n; ++i) {
            // A fresh sum per bar in bar order, so every host gets the same bits.
            const size_t first = i + 1 >= (size_t)ind.a ? i + 1 - (size_t)ind.a : 0;
            double sum = 0.0;
            for (size_t j = first; j <= i; ++j) sum += close[j];
            out[i] = (float)(sum / (double)(i - first + 1));
        }
        break;
    case Indicator::kEma: {
        const std::vector<double> e = Ema(close, ind.a);
        for (size_t i = 0; i < n; ++i) out[i] = (float)e[i];
        break;
    }
    case Indicator::kMacd: {
        const std::vector<double> dif = EmaDifference(close, ind.a, ind.b);
        const std::vector<double> dea = Ema(dif, ind.c);
        // Twice the gap between the difference line and its own average; the two lines themselves
        // are not returned.
        for (size_t i = 0; i < n; ++i) out[i] = (float)(2.0 * (dif[i] - dea[i]));
        break;
    }
    }
    return out;
}

std::vector<std::string> EntryTexts(const std::string& entries) {
    // Begins with one empty text, so "CLOSE,MA(5)," gives "CLOSE", "MA(5)" and an empty last
    // entry, and empty input gives one empty entry.
    std::vector<std::string> texts(1);
    int depth = 0;
    for (char c : entries) {
        // Depth keeps the commas of "MACD(12,26,9)" inside the entry; a stray ")" is kept as text
        // without taking the depth below 0.
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) texts.emplace_back();
        else texts.back() += c;
    }
    return texts;
}

int IndicatorCatalog::Find(const std::string& text) {
    Indicator ind;
    if (!ParseIndicator(text, ind)) return -1;
    // Fields have fixed ids and need neither the table nor the lock.
    if (ind.kind == Indicator::kField) return ind.field;
    std::lock_guard<std::mutex> hold(m_lock);
    // Keyed by the text as written: "MA(5)" and "MA(05)" mean the same but get two ids.
    auto it = m_ids.find(text);
    if (it != m_ids.end()) return it->second;
    // The id is the place the entry is about to take, 6 for the first. Removing or reordering
    // entries would make ids already handed out point elsewhere.
    const int id = kFirstComputedId + (int)m_computed.size();
    m_computed.push_back(ind);
    m_ids.emplace(text, id);
    return id;
}

bool IndicatorCatalog::Lookup(int id, Indicator& out) {
    if (id >= 0 && id < kFirstComputedId) {
        out = Indicator();
        out.field = id;
        return true;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // Negative ids come this far and are refused here. The size is read under the lock because
    // Find may be growing the vector.
    if (id < kFirstComputedId || id - kFirstComputedId >= (int)m_computed.size()) return false;
    out = m_computed[(size_t)(id - kFirstComputedId)];
    return true;
}

const std::vector<std::string>& IndicatorCatalog::PickerNames() {
    static const std::vector<std::string> names = {
        "OPEN", "HIGH", "LOW", "CLOSE", "VOL", "AMOUNT", "MA(5)", "MA(10)", "MA(20)", "MA(60)",
        "EMA(12)", "EMA(26)", "MACD(12,26,9)",
    };
    return names;
}

}  // namespace market
