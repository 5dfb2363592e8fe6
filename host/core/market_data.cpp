/*
 * Reads a market folder into a MarketData. Each file is loaded whole, CsvFile walks it record by
 * record, and each field is checked before its row is stored. Securities come first, because
 * boards point at them by index and the bar files are named after their codes. A reader reports
 * failure by filling the error text and returning false, and the first failure ends the load. The
 * CSV path builds a local MarketData and moves it out only when everything has been read. When
 * goods.csv is missing, a readable generate.txt passes the work to LoadGeneratedMarket instead.
 */
#include "host/core/market_data.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "host/core/generated.h"

namespace market {

namespace {
const char kGoodsHeader[] = "full_code,name,is_index";
const char kBoardsHeader[] = "board,full_code";
const char kGroupsHeader[] = "group,markets";
const char kDayHeader[] = "date,open,high,low,close,volume,amount";
const char kMinuteHeader[] = "date,time,open,high,low,close,volume,amount";

// Missing is kept apart from failed because boards, groups and bar files may be absent, while a
// file that exists but cannot be read ends the load.
enum class Opened { kOk, kMissing, kFailed };

Opened ReadWholeFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // errno is read straight after fopen, before another call can change it. A file refused for
    // its permissions counts as failed, so it is not taken for an absent one.
    if (!f) return errno == ENOENT ? Opened::kMissing : Opened::kFailed;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread gives 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? Opened::kFailed : Opened::kOk;
}

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x80) { ++i; continue; }
        // The lead byte tells how many continuation bytes follow: 0xE5 & 0xF0 is 0xE0, so two
        // more. A stray continuation byte such as 0x85 matches none of the patterns and gives 0,
        // which is refused below.
        const size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and lead bytes above 0xF4 lie
        // past the last Unicode code point. The length test catches a sequence cut off by the end
        // of the text, so the loop below stays inside it.
        if (extra == 0 || c < 0xC2 || c > 0xF4 || i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Walks the data lines of one CSV file after checking its header; errors name the file and line.
class CsvFile {
public:
    CsvFile(std::string name, std::string text) : m_name(std::move(name)), m_text(std::move(text)) {}

    bool CheckHeader(const char* header, std::string& error) {
        std::string line;
        // No record has been read yet, so m_line is still 0 and the line number is given as 1.
        if (!NextRaw(line)) return Fail(error, 1, std::string("empty file; expected the header ") + header);
        // The mark is invisible in most editors. Without this test the header comparison would
        // fail with a message showing a header that looks right.
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            return Fail(error, m_line, "starts with a byte-order mark");
        if (line != header) return Fail(error, m_line, std::string("header must be ") + header);
        return true;
    }

    // The next non-blank line split into exactly `count` fields; false at the end or on an error.
    bool Next(size_t count, std::vector<std::string>& fields, std::string& error) {
        std::string line;
        while (NextRaw(line)) {
            // A line holding only a carriage return is blank too, since NextRaw has already
            // removed it.
            if (line.empty()) continue;
            if (!SplitCsvLine(line, fields)) return Fail(error, m_line, "unbalanced quotes");
            if (fields.size() != count)
                return Fail(error, m_line, "expected " + std::to_string(count) + " fields, found " +
                                               std::to_string(fields.size()));
            return true;
        }
        // The error text is left as it was, so a caller tells the end of the file from a bad line
        // by error.empty() after its loop. That works because LoadMarketFolder clears the text
        // first.
        return false;
    }

    // The result is always false, so a caller can report and leave in one return statement.
    bool Fail(std::string& error, size_t line, const std::string& what) {
        error = m_name + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    size_t Line() const { return m_line; }

private:
    // One record: a line break inside quotes belongs to its field (RFC 4180). m_line is the record's first line.
    bool NextRaw(std::string& line) {
        // A last record without a line break leaves m_pos one past the size, hence >= here. A file
        // ending in a line break yields no extra empty record.
        if (m_pos >= m_text.size()) return false;
        m_line += 1 + m_quotedBreaks;
        m_quotedBreaks = 0;
        const char* text = m_text.data();
        const size_t size = m_text.size();
        bool quoted = false;
        size_t end = m_pos;
        for (;;) {  // line by line, memchr for both: a market's bar files are large
            const void* nl = std::memchr(text + end, '\n', size - end);
            const size_t stop = nl ? (size_t)((const char*)nl - text) : size;
            // Each quote flips the state, so a doubled quote flips it twice and leaves it
            // unchanged. No separate case is needed for escaped quotes.
            for (const char* q = text + end; (q = (const char*)std::memchr(q, '"', stop - (q - text))); ++q)
                quoted = !quoted;
            // When a quote is never closed the record runs to the end of the text, and
            // SplitCsvLine then refuses it as unbalanced.
            if (!quoted || stop == size) {
                end = stop;
                break;
            }
            ++m_quotedBreaks;
            end = stop + 1;
        }
        line.assign(m_text, m_pos, end - m_pos);
        // Only the carriage return before the record's own line break goes; one inside a quoted
        // field stays part of the field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        m_pos = end + 1;
        return true;
    }

    std::string m_name, m_text;
    size_t m_pos = 0, m_line = 0, m_quotedBreaks = 0;
};

// Checks only that the text can be converted and drops the result: MarketData keeps the UTF-8, and
// Market converts it when it makes its objects. Without a converter, passing the UTF-8 check is
// enough.
bool CheckText(CsvFile& file, const std::string& text, const char* what, TextConverter toHost, std::string& error) {
    if (!IsUtf8(text)) return file.Fail(error, file.Line(), std::string(what) + " is not UTF-8 text");
    std::string converted;
    if (toHost && !toHost(text, converted))
        return file.Fail(error, file.Line(), std::string(what) + " \"" + text + "\" cannot be written in GBK");
    return true;
}

// goods.csv as the folder's reading found it.
bool ReadGoods(Opened opened, std::string text, MarketData& m, std::unordered_map<std::string, size_t>& index,
               TextConverter toHost, std::string& error) {
    // goods.csv is the one CSV file that must exist, so both outcomes are errors here.
    if (opened != Opened::kOk) {
        error = opened == Opened::kMissing ? "goods.csv: missing" : "goods.csv: cannot be read";
        return false;
    }
    CsvFile file("goods.csv", std::move(text));
    if (!file.CheckHeader(kGoodsHeader, error)) return false;
    std::vector<std::string> f;
    while (file.Next(3, f, error)) {
        std::string why;
        if (!IsValidFullCode(f[0], why)) return file.Fail(error, file.Line(), why);
        if (f[2] != "0" && f[2] != "1") return file.Fail(error, file.Line(), "is_index must be 0 or 1");
        if (!CheckText(file, f[1], "name", toHost, error)) return false;
        // The size before the push is the index this security is about to get. A code already
        // present is not inserted, and that is how a duplicate shows.
        if (!index.emplace(f[0], m.goods.size()).second)
            return file.Fail(error, file.Line(), "security " + f[0] + " listed twice");
        m.goods.push_back({f[0], f[1], f[2] == "1"});
    }
    return error.empty();
}

// A board may be spread over lines that are not adjacent: its first line creates it and later ones
// add to it. `members` runs parallel to m.boards and serves only to find duplicates, while the
// board's own vector keeps the line order.
bool ReadBoards(const std::string& folder, MarketData& m, const std::unordered_map<std::string, size_t>& index,
                TextConverter toHost, std::string& error) {
    std::string text;
    const Opened opened = ReadWholeFile(folder + "/boards.csv", text);
    if (opened == Opened::kMissing) return true;  // a market without boards
    if (opened == Opened::kFailed) { error = "boards.csv: cannot be read"; return false; }
    CsvFile file("boards.csv", std::move(text));
    if (!file.CheckHeader(kBoardsHeader, error)) return false;
    std::map<std::string, size_t> boards;
    std::vector<std::set<size_t>> members;
    std::vector<std::string> f;
    while (file.Next(2, f, error)) {
        if (f[0].empty()) return file.Fail(error, file.Line(), "empty board path");
        auto b = boards.find(f[0]);
        if (b == boards.end()) {
            if (!CheckText(file, f[0], "board path", toHost, error)) return false;
            b = boards.emplace(f[0], m.boards.size()).first;
            m.boards.push_back({f[0], {}});
            members.emplace_back();
        }
        if (f[1].empty()) continue;  // declares the board only
        auto g = index.find(f[1]);
        if (g == index.end()) return file.Fail(error, file.Line(), "unknown security " + f[1]);
        // The set is per board, so one security may belong to several boards but only once to
        // each.
        if (!members[b->second].insert(g->second).second)
            return file.Fail(error, file.Line(), f[1] + " is already in " + f[0]);
        m.boards[b->second].members.push_back(g->second);
    }
    return error.empty();
}

bool ReadGroups(const std::string& folder, MarketData& m, TextConverter toHost, std::string& error) {
    std::string text;
    const Opened opened = ReadWholeFile(folder + "/groups.csv", text);
    if (opened == Opened::kMissing) {
        m.groups.push_back({u8"全部市场", {}});  // no prefixes: covers every market
        return true;
    }
    if (opened == Opened::kFailed) { error = "groups.csv: cannot be read"; return false; }
    CsvFile file("groups.csv", std::move(text));
    if (!file.CheckHeader(kGroupsHeader, error)) return false;
    std::set<std::string> names;
    std::vector<std::string> f;
    while (file.Next(2, f, error)) {
        if (f[0].empty()) return file.Fail(error, file.Line(), "empty group name");
        if (!CheckText(file, f[0], "group name", toHost, error)) return false;
        if (!names.insert(f[0]).second) return file.Fail(error, file.Line(), "group " + f[0] + " listed twice");
        Group g{f[0], {}};
        size_t pos = 0;
        // The list is split at blanks, and runs of blanks give empty pieces that are skipped. For
        // "ABCD EFGH" the pieces start at 0 and 5, then pos becomes 10, past the length of 9, and
        // the loop ends.
        while (pos <= f[1].size()) {
            size_t end = f[1].find(' ', pos);
            if (end == std::string::npos) end = f[1].size();
            std::string prefix = f[1].substr(pos, end - pos);
            pos = end + 1;
            if (prefix.empty()) continue;
            std::string why;
            // IsValidFullCode wants more than four characters, so a "0" is appended to borrow its
            // check of the characters; the length is tested on the prefix itself.
            if (prefix.size() != kPrefixLength || !IsValidFullCode(prefix + "0", why))
                return file.Fail(error, file.Line(), "market prefix \"" + prefix + "\" must be four letters or digits");
            g.prefixes.push_back(prefix);
        }
        // An empty prefix list means every market to GroupObject::Covers, so a group from the file
        // must name at least one.
        if (g.prefixes.empty()) return file.Fail(error, file.Line(), "group " + f[0] + " covers no market");
        m.groups.push_back(std::move(g));
    }
    if (!error.empty()) return false;
    if (m.groups.empty()) { error = "groups.csv: no group"; return false; }
    return true;
}

// `first` is the column of the open price: 1 in daily files, 2 in minute files, where the time
// comes before it. The two tables below must keep the order of the columns.
bool ParseNumbers(CsvFile& file, const std::vector<std::string>& f, size_t first, Bar& bar, std::string& error) {
    static const char* const names[] = {"open", "high", "low", "close", "volume", "amount"};
    double* const fields[] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume, &bar.amount};
    for (size_t k = 0; k < 6; ++k)
        if (!ParseDecimal(f[first + k], *fields[k]))
            return file.Fail(error, file.Line(), std::string("bad ") + names[k] + " \"" + f[first + k] + "\"");
    return true;
}

// day/<code>.csv or min1/<code>.csv; an absent file leaves the security without bars of that kind.
bool ParseBarFile(const std::string& folder, const std::string& name, bool minutes, std::vector<Bar>& bars,
              std::string& error) {
    std::string text;
    const Opened opened = ReadWholeFile(folder + "/" + name, text);
    if (opened == Opened::kMissing) return true;
    if (opened == Opened::kFailed) { error = name + ": cannot be read"; return false; }
    CsvFile file(name, std::move(text));
    if (!file.CheckHeader(minutes ? kMinuteHeader : kDayHeader, error)) return false;
    std::vector<std::string> f;
    const size_t count = minutes ? 8 : 7;
    while (file.Next(count, f, error)) {
        // A daily row leaves the time at its default of 0.
        Bar bar;
        if (!ParseDate(f[0], bar.date)) return file.Fail(error, file.Line(), "bad date \"" + f[0] + "\"");
        if (minutes && !ParseTime(f[1], bar.time)) return file.Fail(error, file.Line(), "bad time \"" + f[1] + "\"");
        if (!ParseNumbers(file, f, minutes ? 2 : 1, bar, error)) return false;
        if (!bars.empty()) {
            const Bar& last = bars.back();
            // The order is strict, so repeated bars are refused along with reversed ones. After
            // 20240102 093100, a second 093100 of that day fails, while 093000 of 20240103 passes.
            const bool ascending = minutes ? (bar.date > last.date || (bar.date == last.date && bar.time > last.time))
                                           : bar.date > last.date;
            if (!ascending)
                return file.Fail(error, file.Line(), minutes ? "bars not in ascending date and time order"
                                                             : "dates not strictly ascending");
        }
        bars.push_back(bar);
    }
    return error.empty();
}

// Bars read from the folder, held for the run; an absent file and one of no rows alike give none.
class HeldBars : public BarSource {
public:
    // The scratch vector is not touched, because the bars are already here. The pointer returned
    // stays good as long as this object lives and its vectors are left alone.
    const std::vector<Bar>* Daily(size_t i, std::vector<Bar>&) const override { return Of(day, i); }
    const std::vector<Bar>* Minutes(size_t i, std::vector<Bar>&) const override { return Of(min, i); }
    std::vector<std::vector<Bar>> day, min;

private:
    // An index out of range and an empty vector both give null, so a caller has one case to test.
    static const std::vector<Bar>* Of(const std::vector<std::vector<Bar>>& kind, size_t i) {
        return i < kind.size() && !kind[i].empty() ? &kind[i] : nullptr;
    }
};
}  // namespace

// Accepts 5 to 20 ASCII letters and digits; `why` is written only on refusal. As the code becomes
// part of the bar file names, this also keeps path separators and dots out of them.
bool IsValidFullCode(const std::string& code, std::string& why) {
    if (code.size() <= kPrefixLength) { why = "full code \"" + code + "\" needs a market prefix and a code"; return false; }
    if (code.size() > kMaxFullCode) { why = "full code \"" + code + "\" is longer than 20 bytes"; return false; }
    for (char c : code)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            why = "full code \"" + code + "\" must be letters and digits";
            return false;
        }
    return true;
}

// Exactly `width` decimal digits, nothing else.
static bool ParseDigits(const std::string& text, size_t width, uint32_t& v) {
    // The fixed width also bounds the value: the callers ask for 6 or 8 digits, at most 99999999,
    // which fits 32 bits.
    if (text.size() != width) return false;
    v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (uint32_t)(c - '0');
    }
    return true;
}

bool ParseDate(const std::string& text, uint32_t& date) {
    uint32_t v;
    if (!ParseDigits(text, 8, v)) return false;
    // 20240229 splits into 2024, 202402 % 100 = 2 and 29.
    const uint32_t y = v / 10000, m = v / 100 % 100, d = v % 100;
    static const uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into the table below.
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    // 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    date = v;
    return true;
}

bool ParseTime(const std::string& text, uint32_t& time) {
    uint32_t v;
    if (!ParseDigits(text, 6, v)) return false;
    // 093015 is read as 93015, which gives hour 9, minute 930 % 100 = 30 and second 15.
    if (v / 10000 > 23 || v / 100 % 100 > 59 || v % 100 > 59) return false;
    time = v;
    return true;
}

// The shape is checked by hand first because from_chars alone would also take "inf", "nan", ".5"
// and "5.". It is used for the value since it ignores the locale.
bool ParseDecimal(const std::string& text, double& value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    size_t digits = 0, dots = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] == '.') {
            if (++dots > 1 || digits == 0) return false;
        } else if (text[k] >= '0' && text[k] <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    // The digit count is tested first, so back() is not reached for an empty text.
    if (digits == 0 || text.back() == '.') return false;
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // A number too large for a double comes back with an error code and is refused.
    return r.ec == std::errc() && r.ptr == end;
}

bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    size_t i = 0;
    // One field per turn. After a comma the loop always runs again, so "a," gives two fields, the
    // second empty, and an empty line gives one empty field.
    for (;;) {
        field.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) return false;  // unterminated
                if (line[i] == '"') {
                    // A doubled quote inside a quoted field stands for one quote character.
                    if (i + 1 < line.size() && line[i + 1] == '"') { field += '"'; i += 2; continue; }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',') return false;  // text after the closing quote
        } else {
            while (i < line.size() && line[i] != ',') {
                if (line[i] == '"') return false;
                field += line[i++];
            }
        }
        fields.push_back(field);
        if (i >= line.size()) return true;
        ++i;  // the comma
    }
}

bool LoadMarketFolder(const std::string& folder, MarketData& out, std::string& error, TextConverter toHost) {
    error.clear();
    std::string goods, generate;
    // goods.csv is tried first and wins over generate.txt. If it exists but cannot be read there
    // is no fallback, and if neither can be used ReadGoods reports goods.csv. The text read here
    // is passed on, so the file is not read twice.
    const Opened goodsOpened = ReadWholeFile(folder + "/goods.csv", goods);
    if (goodsOpened == Opened::kMissing && ReadWholeFile(folder + "/generate.txt", generate) == Opened::kOk)
        return LoadGeneratedMarket(generate, out, error);

    MarketData m;
    std::unordered_map<std::string, size_t> index;
    if (!ReadGoods(goodsOpened, std::move(goods), m, index, toHost, error)) return false;
    if (!ReadBoards(folder, m, index, toHost, error)) return false;
    if (!ReadGroups(folder, m, toHost, error)) return false;
    auto held = std::make_unique<HeldBars>();
    const size_t n = m.goods.size();
    // Both vectors get one slot per security up front, so slot i belongs to goods[i] even when its
    // file is absent.
    held->day.resize(n), held->min.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!ParseBarFile(folder, "day/" + m.goods[i].fullCode + ".csv", false, held->day[i], error)) return false;
        if (!ParseBarFile(folder, "min1/" + m.goods[i].fullCode + ".csv", true, held->min[i], error)) return false;
    }
    m.bars = std::move(held);
    out = std::move(m);
    return true;
}

}  // namespace market
