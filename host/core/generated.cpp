/*
 * Builds a market from five numbers: the security list, two boards and three groups are filled in
 * at load, while bars are computed anew per request from the seed and the security's index.
 * LoadGeneratedMarket parses the line, then hands the figures to a GeneratedBars, whose
 * constructor fixes the trading dates shared by the securities. A request starts its own random
 * state from seed, index and a salt, so it gives the same bars in whatever order requests come.
 * Minute bars start from the daily opens, so the daily series is made first.
 */
#include "host/core/generated.h"

#include <cmath>
#include <cstdio>

#include "host/core/periods.h"

namespace market {

namespace {
const uint64_t kMaxSecurities = 20001;     // SZHQ00xxxx runs out after that
const uint64_t kMaxDayBars = 20000;
// 120 morning minutes plus 659 from 13:01; one more would be stamped 24:00.
const uint64_t kMaxMinuteBarsPerDay = 779; // 09:31-11:30, then 13:01 to 23:59
const uint64_t kPreloadBudget = 1ull << 30;  // bytes of raw bars whose series are worth holding for a timed run (32-bit, large-address-aware)

// Moves the caller's state one step and returns a mix of it, so the number and order of draws
// decide the figures that follow.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1), exact on every platform.
double Uniform(uint64_t& state) { return (double)(SplitMix(state) >> 11) * (1.0 / 9007199254740992.0); }

// The floor of one cent keeps a price positive, since the next bar is a multiple of this one.
// 12.346 gives 12.35 and 0.004 gives 0.01.
double Cents(double v) { return v < 0.01 ? 0.01 : std::round(v * 100.0) / 100.0; }

// The same for minute figures (below 2^31 cents), without a library call per bar.
double MinuteCents(double v) {
    const double x = v * 100.0 + 0.5;
    // Keeps the cast below within int32_t; written as a negation so that a NaN takes this way too.
    if (!(x < 2147483647.0)) return Cents(v);
    const int32_t c = (int32_t)x;
    return c < 1 ? 0.01 : c / 100.0;
}

// The limits are checked in ParseParams, and MakeMinutes relies on minuteDays not exceeding
// dayBars.
struct Params { uint64_t seed, securities, dayBars, minuteDays, minutesPerDay; };

// Keeps the dates but no bars: the pointers it returns are to the caller's scratch, and their
// contents last until that vector is used again.
class GeneratedBars : public BarSource {
public:
    explicit GeneratedBars(const Params& params) : m_params(params) {
        // Weekdays back from the last day.
        int64_t day = DaysFromDate(20240919);
        m_dates.resize(params.dayBars);
        // Filled from the back so the dates ascend. Five bars give Friday 20240913, then Monday
        // 20240916 to Thursday 20240919; with no day bars the loop does not run.
        for (size_t k = params.dayBars; k-- > 0;) {
            while (Weekday(DateFromDays(day)) >= 5) --day;
            m_dates[k] = DateFromDays(day--);
        }
    }

    const std::vector<Bar>* Daily(size_t i, std::vector<Bar>& scratch) const override {
        MakeDaily(i, scratch);
        return &scratch;
    }

    const std::vector<Bar>* Minutes(size_t i, std::vector<Bar>& scratch) const override {
        // Null tells the caller there is no minute series at all.
        if (!HasMinutes()) return nullptr;
        MakeMinutes(i, scratch);
        return &scratch;
    }

    bool Held() const override { return false; }

    // The series a preload holds take 32 bytes a bar where these take 56: holding these too would put
    // the whole market in a timed host twice.
    bool FitsPreload() const override {
        // With 2500 day bars and 250 days of 240 minutes this is 62500 bars, or 3.5 million bytes
        // at 56 a bar, so 306 securities fit the budget and 307 do not.
        const uint64_t perSecurity = m_params.dayBars + m_params.minuteDays * m_params.minutesPerDay;
        return m_params.securities * perSecurity * sizeof(Bar) <= kPreloadBudget;
    }

private:
    bool HasMinutes() const { return m_params.minuteDays != 0 && m_params.minutesPerDay != 0; }

    // Salt 0 is the daily series and d + 1 the minutes of day d, so one day's minutes can be made
    // without drawing those of the days before it.
    uint64_t StateOf(size_t security, uint64_t salt) const {
        uint64_t s = m_params.seed * 0x100000001B3ull ^ (security * 0x9E3779B1ull) ^ (salt << 40);
        SplitMix(s);
        return s;
    }

    void MakeDaily(size_t i, std::vector<Bar>& out) const {
        out.clear();
        out.reserve(m_dates.size());
        uint64_t rng = StateOf(i, 0);
        // Security 0 is the index and starts at 3000 without a draw; the others start between 3
        // and 63.
        double close = i == 0 ? 3000.0 : Cents(3.0 + Uniform(rng) * 60.0);
        for (uint32_t date : m_dates) {
            Bar b;
            b.date = date;
            // One draw per statement keeps the sequence fixed; reordering these lines would change
            // the market a seed gives. After a close of 10.00, draws of 0.75 and 0.25 give an open
            // of 10.05 and a close of 9.85.
            b.open = Cents(close * (0.99 + Uniform(rng) * 0.02));
            b.close = Cents(close * (0.97 + Uniform(rng) * 0.06));
            // The factor is at least 1 here and at most 1 for the low, so high and low enclose
            // open and close after rounding as well.
            b.high = Cents((b.open > b.close ? b.open : b.close) * (1.0 + Uniform(rng) * 0.01));
            b.low = Cents((b.open < b.close ? b.open : b.close) * (1.0 - Uniform(rng) * 0.01));
            b.volume = std::floor(1000.0 + Uniform(rng) * 5000000.0);
            b.amount = Cents(b.volume * (b.open + b.close) / 2.0);
            out.push_back(b);
            close = b.close;
        }
    }

    void MakeMinutes(size_t i, std::vector<Bar>& out) const {
        std::vector<Bar> days;
        MakeDaily(i, days);
        out.clear();
        out.reserve(m_params.minuteDays * m_params.minutesPerDay);
        // The last minuteDays days: with 5 day bars and 2 minute days, d is 3 and 4. A larger
        // minuteDays would wrap this subtraction.
        for (size_t d = days.size() - m_params.minuteDays; d < days.size(); ++d) {
            uint64_t rng = StateOf(i, d + 1);
            // Starts at the day's open and then wanders freely; the minutes are not fitted to the
            // day's high, low or close.
            double price = days[d].open;
            for (uint64_t k = 0; k < m_params.minutesPerDay; ++k) {
                // k = 119 gives minute 690, 11:30, and k = 120 gives 781, 13:01, which leaves out
                // the midday break.
                const uint64_t minute = k < 120 ? 9 * 60 + 31 + k : 13 * 60 + 1 + (k - 120);
                // One draw per bar, four 16-bit uniforms: minutes are the bulk of a scale run.
                const uint64_t r = SplitMix(rng);
                const double u[4] = {(double)(r & 0xFFFF) / 65536.0, (double)(r >> 16 & 0xFFFF) / 65536.0,
                                     (double)(r >> 32 & 0xFFFF) / 65536.0, (double)(r >> 48) / 65536.0};
                Bar b;
                b.date = days[d].date;
                // As HHMMSS: minute 781 becomes 130100.
                b.time = (uint32_t)(minute / 60 * 10000 + minute % 60 * 100);
                b.open = price;
                b.close = MinuteCents(price * (0.998 + u[0] * 0.004));
                b.high = MinuteCents((b.open > b.close ? b.open : b.close) * (1.0 + u[1] * 0.001));
                b.low = MinuteCents((b.open < b.close ? b.open : b.close) * (1.0 - u[2] * 0.001));
                b.volume = (double)(100 + (int32_t)(u[3] * 20000.0));
                b.amount = MinuteCents(b.volume * (b.open + b.close) / 2.0);
                out.push_back(b);
                price = b.close;
            }
        }
    }

    Params m_params;
    std::vector<uint32_t> m_dates;
};

// The result is whether `why` is still empty, so it must come in empty.
bool ParseParams(const std::string& text, Params& params, std::string& why) {
    static const char kLineShape[] = "expected seed,securities,day_bars,minute_days,minute_bars_per_day";
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    uint64_t v[5] = {};
    size_t field = 0, digits = 0;
    for (char c : line) {
        if (c == ',') {
            // Both ways out are refused after the loop: an empty number leaves digits at 0, a
            // fifth comma leaves field at 5.
            if (digits == 0 || ++field >= 5) break;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 18) {
            // At most 18 digits reach this line, so the value stays below 10^18 and cannot
            // overflow.
            v[field] = v[field] * 10 + (uint64_t)(c - '0');
            ++digits;
        } else {
            why = kLineShape;
            return false;
        }
    }
    if (field != 4 || digits == 0) { why = kLineShape; return false; }
    params = {v[0], v[1], v[2], v[3], v[4]};
    // The first limit broken is the one reported. Zero is accepted for everything but the
    // securities.
    if (params.securities < 1 || params.securities > kMaxSecurities) why = "securities must be 1 to 20001";
    else if (params.dayBars > kMaxDayBars) why = "day_bars must be at most 20000";
    else if (params.minuteDays > params.dayBars) why = "minute_days must not exceed day_bars";
    else if (params.minutesPerDay > kMaxMinuteBarsPerDay) why = "minute_bars_per_day must be at most 779";
    return why.empty();
}

// After the index the two markets alternate: 1 is SHHQ600000, 2 is SZHQ000001, 3 is SHHQ600001.
std::string CodeOf(size_t k) {
    char code[16];
    if (k == 0) return "SHHQ000001";
    const size_t j = k - 1;
    if (j % 2 == 0) std::snprintf(code, sizeof code, "SHHQ%06u", (unsigned)(600000 + j / 2));
    else std::snprintf(code, sizeof code, "SZHQ%06u", (unsigned)(1 + j / 2));
    return code;
}
}  // namespace

bool LoadGeneratedMarket(const std::string& text, MarketData& out, std::string& error) {
    Params params;
    std::string why;
    if (!ParseParams(text, params, why)) {
        error = "generate.txt:1: " + why;
        return false;
    }
    // Built aside and moved at the end, so a refused line leaves `out` as it was.
    MarketData m;
    m.goods.reserve(params.securities);
    for (size_t k = 0; k < params.securities; ++k) {
        const std::string code = CodeOf(k);
        m.goods.push_back({code, k == 0 ? std::string(u8"上证指数") : u8"样本" + code.substr(4), k == 0});
    }
    m.boards.push_back({u8"内地股市\\新行业板块指数", {0}});
    Board stocks{u8"内地股市\\沪深A股", {}};
    // Members are positions in goods; starting at 1 leaves out the index, which has the board
    // above.
    for (size_t k = 1; k < params.securities; ++k) stocks.members.push_back(k);
    m.boards.push_back(std::move(stocks));
    m.groups = {{u8"沪深市场", {"SHHQ", "SZHQ"}}, {u8"上海", {"SHHQ"}}, {u8"深圳", {"SZHQ"}}};
    m.bars = std::make_unique<GeneratedBars>(params);
    out = std::move(m);
    return true;
}

}  // namespace market
