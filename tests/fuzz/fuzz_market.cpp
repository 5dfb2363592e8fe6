// The simulated host's market folder, every file kind: the input is cut at "\n----\n" lines into
// goods.csv, boards.csv, groups.csv, the daily bars, the minute bars and generate.txt. A section the
// input lacks is a file the folder lacks; an empty first section leaves goods.csv out too, so the
// generated market is reached. The bars go to every security the goods section names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/core/market_data.h"
#include "tests/fuzz/fuzz_check.h"

namespace {
const char* const kFiles[] = {"goods.csv", "boards.csv", "groups.csv", nullptr, nullptr, "generate.txt"};
const size_t kBarsFor = 3;  // securities that get bar files

struct Folder {
    std::string path;
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelfuzz-market-XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        path = pattern;
        mkdir((path + "/day").c_str(), 0700);
        mkdir((path + "/min1").c_str(), 0700);
    }
    ~Folder() {
        Clear();
        rmdir((path + "/day").c_str()), rmdir((path + "/min1").c_str()), rmdir(path.c_str());
    }
    void Clear() const {
        for (const char* sub : {"", "/day", "/min1"}) {
            const std::string dir = path + sub;
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_type == DT_REG) unlink((dir + "/" + e->d_name).c_str());
                closedir(d);
            }
        }
    }
    void Write(const std::string& name, const std::string& text) const {
        FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

// The full codes the goods section names that can be file names (the reader checks them the same way).
std::vector<std::string> CodesOf(const std::string& goods) {
    std::vector<std::string> codes, fields;
    size_t pos = 0;
    while (pos < goods.size() && codes.size() < kBarsFor) {
        size_t end = goods.find('\n', pos);
        if (end == std::string::npos) end = goods.size();
        std::string line = goods.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        if (market::SplitCsvLine(line, fields) && !fields.empty() && market::IsValidFullCode(fields[0], why))
            codes.push_back(fields[0]);
    }
    return codes;
}

// Stands in for the host's GBK conversion: four-byte UTF-8 characters have no GBK form.
bool ToHost(const std::string& utf8, std::string& out) {
    for (unsigned char c : utf8)
        if (c >= 0xF0) return false;
    out = utf8;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    folder.Clear();
    const std::vector<std::string> sections = SplitSections(data, size, "\n----\n");
    const bool noGoods = sections[0].empty() && sections.size() > 1;
    for (size_t i = 0; i < sections.size() && i < 6; ++i) {
        if (i == 0 && noGoods) continue;
        if (kFiles[i]) folder.Write(kFiles[i], sections[i]);
    }
    for (const std::string& code : CodesOf(sections[0])) {
        if (sections.size() > 3) folder.Write("day/" + code + ".csv", sections[3]);
        if (sections.size() > 4) folder.Write("min1/" + code + ".csv", sections[4]);
    }

    market::MarketData m;
    std::string error;
    const bool loaded = market::LoadMarketFolder(folder.path, m, error, size % 2 ? ToHost : nullptr);
    FUZZ_CHECK(loaded == error.empty());
    if (!loaded) {
        FUZZ_CHECK(m.goods.empty() && m.boards.empty() && m.groups.empty() && !m.bars);
        return 0;
    }
    FUZZ_CHECK(m.bars && !m.groups.empty());
    for (const market::Board& b : m.boards)
        for (size_t member : b.members) FUZZ_CHECK(member < m.goods.size());
    for (const market::Group& g : m.groups)
        for (const std::string& prefix : g.prefixes) FUZZ_CHECK(prefix.size() == market::kPrefixLength);
    std::string why;
    for (const market::Security& s : m.goods) FUZZ_CHECK(market::IsValidFullCode(s.fullCode, why));
    // The bars as the host hands them out: ascending, every date and time a valid one.
    std::vector<market::Bar> scratch;
    for (size_t i = 0; i < m.goods.size() && i < kBarsFor; ++i) {
        for (bool minutes : {false, true}) {
            if (minutes && noGoods) continue;  // a generated market's minutes may be 870 MB per security, by design
            const std::vector<market::Bar>* bars = minutes ? m.bars->Minutes(i, scratch) : m.bars->Daily(i, scratch);
            if (!bars) continue;
            for (size_t k = 0; k < bars->size(); ++k) {
                const market::Bar& bar = (*bars)[k];
                uint32_t v;
                FUZZ_CHECK(market::ParseDate(std::to_string(bar.date), v));
                if (minutes) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%06u", bar.time);
                    FUZZ_CHECK(market::ParseTime(text, v));
                }
                if (k == 0) continue;
                const market::Bar& last = (*bars)[k - 1];
                FUZZ_CHECK(bar.date > last.date || (minutes && bar.date == last.date && bar.time > last.time));
            }
        }
    }
    return 0;
}
