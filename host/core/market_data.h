// The simulated host's market as read from a market folder: securities, boards, groups and raw bars.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace market {

const size_t kMaxFullCode = 20;  // bytes
const size_t kPrefixLength = 4;

// One raw bar as the files give it; daily bars have time 0.
struct Bar {
    uint32_t date = 0, time = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0, amount = 0;
};

struct Security {
    std::string fullCode;   // ASCII
    std::string name;       // UTF-8 as read
    bool isIndex = false;
};

struct Board {
    std::string path;               // UTF-8, levels split by backslashes
    std::vector<size_t> members;    // indexes into MarketData::goods, in line order
};

struct Group {
    std::string name;                   // UTF-8
    std::vector<std::string> prefixes;  // four bytes each
};

// Where a security's bars come from: held after reading the folder, or generated per request.
class BarSource {
public:
    virtual ~BarSource() = default;
    // The security's bars, either a held vector or `scratch` filled; null when it has none of that kind.
    virtual const std::vector<Bar>* Daily(size_t security, std::vector<Bar>& scratch) const = 0;
    virtual const std::vector<Bar>* Minutes(size_t security, std::vector<Bar>& scratch) const = 0;
    // Whether the bars are in memory; the host keeps the series it makes from others in its store.
    virtual bool Held() const { return true; }
    // Whether a preload may hold every series made of these bars. Bars made on request stay unheld
    // then: each series is made of them once, and what no preload made is made from them again.
    virtual bool FitsPreload() const { return Held(); }
};

struct MarketData {
    std::vector<Security> goods;
    std::vector<Board> boards;
    std::vector<Group> groups;
    std::unique_ptr<BarSource> bars;
};

// Turns a UTF-8 text into the host's encoding; false when it cannot be represented there.
typedef bool (*TextConverter)(const std::string& utf8, std::string& out);

// Reads a whole market folder (or the generated market its generate.txt describes). Every text that
// the host hands out must pass `toHost` when one is given.
// False with "file:line: what" in `error` (file relative to the folder); `out` is untouched then.
bool LoadMarketFolder(const std::string& folder, MarketData& out, std::string& error,
                      TextConverter toHost = nullptr);

// Checks that a full code is a prefix and a code within the market, at most 20 bytes.
bool IsValidFullCode(const std::string& code, std::string& why);

// Days as YYYYMMDD and times as HHMMSS: parsing and checking.
bool ParseDate(const std::string& text, uint32_t& date);
bool ParseTime(const std::string& text, uint32_t& time);
// A plain decimal (optional minus, digits, optional fraction) read as the nearest double.
bool ParseDecimal(const std::string& text, double& value);

// One line of CSV split into fields, RFC 4180 quotes; false on a stray or unterminated quote.
bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields);

}  // namespace market
