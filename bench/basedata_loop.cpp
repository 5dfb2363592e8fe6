// The base data benchmark's comparison loop: the file command 2 writes, made from a market folder by
// a loop built for this work alone. The bars are parsed into flat arrays before the clock starts (as
// the host holds them with --preload); timed are the items, formed in place in a 1 MiB block that
// goes out with one write when full, and the heads written again at offset 12.
// HOLD_MIB, when given, is memory written before the clock starts and held to the end, so the loop's
// process holds about as much as a host with the market does: on this VM, after a large write, a
// file's fresh pages cost more when the process writing it holds much (see run_basedata.sh).
//   basedata_loop MARKET_DIR OUT_FILE [HOLD_MIB]   ->   "items N bytes B seconds S"
#include <emmintrin.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "fw/file.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "basedata/ybdbase_format.h"

namespace {
const size_t kBlock = 1u << 20;

struct Series {
    std::vector<uint32_t> dates;
    std::vector<float> open, high, close;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The data lines of a CSV file split at commas (no quotes in the files this reads).
std::vector<std::vector<std::string>> Lines(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    size_t pos = text.find('\n');
    while (pos != std::string::npos && pos + 1 < text.size()) {
        size_t end = text.find('\n', pos + 1);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos + 1, end - pos - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            out.emplace_back();
            size_t a = 0;
            for (;;) {
                const size_t b = line.find(',', a);
                out.back().push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
                if (b == std::string::npos) break;
                a = b + 1;
            }
        }
        pos = end;
    }
    return out;
}

// As the host reads a price: the nearest double, then rounded to float.
float Price(const std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    return (float)v;
}

Series ReadSeries(const std::string& path) {
    Series s;
    for (const auto& f : Lines(ReadText(path))) {
        s.dates.push_back((uint32_t)std::stoul(f[0]));
        s.open.push_back(Price(f[1])), s.high.push_back(Price(f[2])), s.close.push_back(Price(f[4]));
    }
    return s;
}

class Output {
public:
    explicit Output(const char* path) {
#ifdef _WIN32
        m_ok = m_file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary);
#else
        m_fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
        m_ok = m_fd >= 0;
#endif
    }
    ~Output() {
#ifndef _WIN32
        if (m_ok) close(m_fd);
#endif
    }
    bool Write(const void* p, size_t n) {
#ifdef _WIN32
        return m_ok && m_file.Write(p, n);
#else
        return m_ok && write(m_fd, p, n) == (ssize_t)n;
#endif
    }
    bool SeekTo(uint64_t offset) {
#ifdef _WIN32
        return m_ok && m_file.Seek((int64_t)offset, CFile::begin);
#else
        return m_ok && lseek(m_fd, (off_t)offset, SEEK_SET) == (off_t)offset;
#endif
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
#ifdef _WIN32
    CFile m_file;
#else
    int m_fd = -1;
#endif
};

// Truncation toward zero; out of range and NaN give the integer indefinite, 0x80000000, the format's
// "no value" itself.
inline int32_t Change(float c0, float cl) {
    const float q = c0 / cl - 1.0f;
    return _mm_cvttsd_si32(_mm_set_sd((double)q * 10000.0 + 0.5));
}

// The items of one series from `p` on; returns the end.
char* FormItems(const Series& s, const std::vector<uint32_t>& calendar, char* p) {
    const int n = (int)s.dates.size(), days = (int)calendar.size();
    const uint32_t* date = s.dates.data();
    const float *open = s.open.data(), *high = s.high.data(), *close = s.close.data();
    int k = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t d = date[j];
        if (d < ybd::kFirstDate) continue;
        while (k < days && calendar[(size_t)k] < d) ++k;
        if (k >= days || calendar[(size_t)k] != d) continue;
        SYBDBaseGoodsItem item;
        item.nDateIndex = k++;
        const float c0 = close[j];
        item.fClose = c0;
        int32_t top = INT32_MIN;
        for (int l = 1; l <= 6; ++l) {
            const int32_t v = j >= l ? Change(c0, close[j - l]) : ybd::kNoValue;
            if (v > top) top = v;
            item.nChange[l - 1] = v;
            item.nMaxChange[l - 1] = top;
        }
        float ret = ybd::kNoForwardReturn;
        if (j + 2 < n) {
            const float buy = open[j + 1], limit = buy * ybd::kBuyLimitFactor;
            float h = high[j + 1];
            const int last = j + 7 < n ? j + 7 : n - 1;
            for (int l = j + 2; l <= last; ++l) {
                const float c = close[l];
                if (l == j + 7) { ret = c * 100.0f / buy - 100.0f; break; }
                if (high[l] > h) h = high[l];
                if (h >= limit && (double)h * ybd::kSellFallFactor > (double)c) { ret = c * 100.0f / buy - 100.0f; break; }
            }
        }
        item.fForwardReturn = ret;
        std::memcpy(p, &item, sizeof item);
        p += sizeof item;
    }
    return p;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: basedata_loop MARKET_DIR OUT_FILE [HOLD_MIB]\n");
        return 2;
    }
    const std::string market = argv[1];
    std::map<std::string, bool> isIndex;
    for (const auto& f : Lines(ReadText(market + "/goods.csv"))) isIndex[f[0]] = f[2] == "1";
    std::map<std::string, std::vector<std::string>> boards;
    for (const auto& f : Lines(ReadText(market + "/boards.csv")))
        if (f.size() > 1 && !f[1].empty()) boards[f[0]].push_back(f[1]);
    // The writer's list: the fixed entries the market has, then both boards in line order.
    std::vector<std::string> listed;
    for (const char* code : {ybd::kFirstFixedCode, ybd::kBenchmarkCode})
        if (isIndex.count(code)) listed.push_back(code);
    for (const char* board : {u8"内地股市\\沪深A股", u8"内地股市\\新行业板块指数"})
        for (const std::string& code : boards[board]) listed.push_back(code);
    std::map<std::string, Series> series;
    for (const std::string& code : listed)
        if (!series.count(code)) series[code] = ReadSeries(market + "/day/" + code + ".csv");
    std::vector<uint32_t> calendar;
    for (uint32_t d : series[ybd::kBenchmarkCode].dates)
        if (d >= ybd::kFirstDate) calendar.push_back(d);
    std::vector<SYBDBaseGoodsHead> heads(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        std::memset(&heads[i], 0, sizeof heads[i]);
        std::memcpy(heads[i].szCode, listed[i].data(), listed[i].size());
        heads[i].nIndexFlag = isIndex[listed[i]] || listed[i].compare(0, 4, "BR01") == 0 ? 1 : 0;
    }

    // Written through volatile, so the compiler keeps the memory and every page of it is taken.
    std::vector<char> held(argc == 4 ? (size_t)std::strtoul(argv[3], nullptr, 10) << 20 : 0);
    for (size_t i = 0; i < held.size(); i += 4096) static_cast<volatile char*>(held.data())[i] = 1;

    const auto start = std::chrono::steady_clock::now();
    Output out(argv[2]);
    if (!out.ok()) return 1;
    // A full block and room for the longest series behind it, so every series is formed in place.
    size_t longest = 0;
    for (const auto& kv : series) longest = kv.second.dates.size() > longest ? kv.second.dates.size() : longest;
    std::vector<char> block(kBlock + longest * sizeof(SYBDBaseGoodsItem) + 64 * 1024);
    char* p = block.data();
    // Whole blocks out, the rest to the front.
    auto drain = [&]() {
        size_t used = (size_t)(p - block.data()), sent = 0;
        for (; used - sent >= kBlock; sent += kBlock)
            if (!out.Write(block.data() + sent, kBlock)) return false;
        if (sent) std::memmove(block.data(), block.data() + sent, used - sent);
        p = block.data() + (used - sent);
        return true;
    };
    SYBDBaseFileHead header;
    std::memcpy(header.dwMagic, ybd::kMagic, 4);
    header.nDateCount = (int32_t)calendar.size();
    header.nGoodsCount = (int32_t)heads.size();
    auto put = [&](const void* data, size_t n) {
        const char* q = static_cast<const char*>(data);
        while (n > 0) {
            const size_t take = n < kBlock ? n : kBlock;
            std::memcpy(p, q, take);
            p += take, q += take, n -= take;
            if (!drain()) return false;
        }
        return true;
    };
    bool ok = put(&header, sizeof header) && put(heads.data(), heads.size() * sizeof heads[0]) &&
              put(calendar.data(), calendar.size() * 4);
    uint64_t items = 0;
    for (size_t i = 0; ok && i < listed.size(); ++i) {
        char* end = FormItems(series[listed[i]], calendar, p);
        const int32_t count = (int32_t)((size_t)(end - p) / sizeof(SYBDBaseGoodsItem));
        heads[i].nItemCount = count;
        items += (uint64_t)count;
        p = end;
        ok = drain();
    }
    ok = ok && (p == block.data() || out.Write(block.data(), (size_t)(p - block.data())));
    ok = ok && out.SeekTo(sizeof header) && out.Write(heads.data(), heads.size() * sizeof heads[0]);
    if (!ok) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t bytes = sizeof header + heads.size() * sizeof heads[0] + calendar.size() * 4 + items * 60;
    std::printf("items %llu bytes %llu seconds %.3f\n", (unsigned long long)items, (unsigned long long)bytes, seconds);
    return 0;
}
