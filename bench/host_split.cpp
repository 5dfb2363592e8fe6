// Where a benchmark run's time goes: the plug-in's run logic (the export run, the base data writer)
// in one process with the host's market objects, timed three ways:
//   run     against the host's objects, as qelhost serves them;
//   replay  against a host whose answers cost next to nothing: every answer of the run, recorded
//           once, is handed back from a tape in the order asked, so the plug-in does the same work
//           on the same values -- its own time;
//   host    run - replay: the time inside the host's answers.
// The replayed file must equal the run's byte for byte (by hash), or the tape did not stand in for
// the host; the run's file is compared with BASELINE (the product's) when one is given. Each file is
// removed before the next run starts, so both runs write into the same free memory; with
// QEL_BENCH_REST_MS set, the replay waits that long first, as the run waited for the market to load, so
// both write into pages the VM has had as long to take back.
//   host_split export MARKET_DIR TYPE PARAMETER FROM TO ENTRIES OUT_FOLDER [BASELINE]
//   host_split basedata MARKET_DIR OUT_FILE [BASELINE]
//   -> "run S replay S host S same yes|no baseline yes|no|-"
// and the host alone serving what the base data writer reads, measured apart so no writing hides it:
// every listed security's daily series fetched, every bar's date, open, high and close read into the
// writer's arrays by the writer's own reading, released.
// With "copies", the market is not preloaded: each fetch makes its series anew, as without --preload.
//   host_split serve MARKET_DIR [copies]   ->   "serve S series N bars B"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "basedata/file_sink.h"
#include "basedata/ybdbase_write.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "export/settings.h"
#include "fw/block_writer.h"
#include "fw/file.h"
#include "host/core/market_objects.h"

namespace {
// ---- the tape ----

class Tape {
public:
    // The real answer while recording; the recorded one while replaying. 32-bit words keep the tape
    // short, so reading it back costs less than any host's answer.
    template <class F>
    uint32_t Word(F real) {
        if (replay) return m_words[m_next++];
        const uint32_t w = real();
        m_words.push_back(w);
        return w;
    }
    template <class F>
    float Float(F real) {
        const uint32_t bits = Word([&] {
            const float v = real();
            uint32_t b;
            std::memcpy(&b, &v, sizeof b);
            return b;
        });
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Pointers go on the tape as the index of their first appearance.
    template <class F>
    void* Pointer(F real) {
        if (replay) return m_pointers[m_words[m_next++]];
        void* p = real();
        auto it = m_index.emplace(p, (uint32_t)m_pointers.size()).first;
        if (it->second == m_pointers.size()) m_pointers.push_back(p);
        m_words.push_back(it->second);
        return p;
    }
    void Rewind() { m_next = 0, replay = true; }
    bool replay = false;

private:
    std::vector<uint32_t> m_words;
    std::vector<void*> m_pointers;
    std::unordered_map<void*, uint32_t> m_index;
    size_t m_next = 0;
};

class TapeChain final : public IKlineChain {
public:
    TapeChain(Tape& t, IKlineChain* real) : m_t(t), m_real(real) {}
    int GetCount() override { return (int)m_t.Word([&] { return (uint32_t)m_real->GetCount(); }); }
    uint32_t GetDate(int i) override { return m_t.Word([&] { return m_real->GetDate(i); }); }
    uint32_t GetTime(int i) override { return m_t.Word([&] { return m_real->GetTime(i); }); }
    float GetValue(int i, int id) override { return m_t.Float([&] { return m_real->GetValue(i, id); }); }
    void Release() override {
        if (!m_t.replay && m_real) m_real->Release(), m_real = nullptr;
    }
    int FindDate(uint32_t day) override { return (int)m_t.Word([&] { return (uint32_t)m_real->FindDate(day); }); }

private:
    Tape& m_t;
    IKlineChain* m_real;
};

class TapeGoods final : public IGoodsInfo {
public:
    TapeGoods(Tape& t, IGoodsInfo* real, std::vector<std::unique_ptr<TapeChain>>& chains)
        : m_t(t), m_real(real), m_chains(chains) {}
    uint32_t GetMarketTag() override { return m_t.Word([&] { return m_real->GetMarketTag(); }); }
    const char* GetCode() override { return Text([&] { return m_real->GetCode(); }); }
    const char* GetName() override { return Text([&] { return m_real->GetName(); }); }
    const char* GetFullCode() override { return Text([&] { return m_real->GetFullCode(); }); }
    IKlineChain* GetDayKlineChain(int lower, int upper) override {
        return Chain([&] { return m_real->GetDayKlineChain(lower, upper); });
    }
    int IsIndex() override { return (int)m_t.Word([&] { return (uint32_t)m_real->IsIndex(); }); }
    IKlineChain* GetKlineChain(int lower, int upper, int type, int parameter) override {
        return Chain([&] { return m_real->GetKlineChain(lower, upper, type, parameter); });
    }

private:
    template <class F>
    const char* Text(F real) {  // the host's own text stays valid: the market outlives both runs
        return static_cast<const char*>(m_t.Pointer([&] { return (void*)real(); }));
    }
    template <class F>
    IKlineChain* Chain(F real) {
        return static_cast<IKlineChain*>(m_t.Pointer([&]() -> void* {
            IKlineChain* c = real();
            if (!c) return nullptr;
            m_chains.push_back(std::make_unique<TapeChain>(m_t, c));
            return static_cast<IKlineChain*>(m_chains.back().get());
        }));
    }
    Tape& m_t;
    IGoodsInfo* m_real;
    std::vector<std::unique_ptr<TapeChain>>& m_chains;
};

// The directories and boards: looked up through the real host each time (a handful of calls per
// run), handing out the stand-ins of the real securities.
class TapeHost final : public IGoodsDirectory, public IBoardDirectory {
public:
    TapeHost(market::Market& m) : m_market(m) {}
    IGoodsInfo* FindGoods(const char* code) override { return Stand(m_market.Goods()->FindGoods(code)); }
    IBoard* FindBoard(const char* path) override {
        IBoard* real = m_market.Boards()->FindBoard(path);
        if (!real) return nullptr;
        m_boards.push_back(std::make_unique<Board>(*this, real));
        return m_boards.back().get();
    }
    void GetBoardName(IBoard*, char* buffer) override { buffer[0] = '\0'; }
    Tape tape;

private:
    class Board final : public IBoard {
    public:
        Board(TapeHost& host, IBoard* real) : m_host(host), m_real(real) {}
        int GetGoodsList(IMarketGroup* group, IGoodsInfo*** list) override {
            IGoodsInfo** real = nullptr;
            const int n = m_real->GetGoodsList(group, &real);
            m_lists.emplace_back();
            for (int k = 0; real && k < n; ++k) m_lists.back().push_back(m_host.Stand(real[k]));
            m_real->FreeGoodsList(real);
            *list = m_lists.back().empty() ? nullptr : m_lists.back().data();
            return n;
        }
        void FreeGoodsList(IGoodsInfo**) override {}
    private:
        TapeHost& m_host;
        IBoard* m_real;
        std::vector<std::vector<IGoodsInfo*>> m_lists;
    };

    IGoodsInfo* Stand(IGoodsInfo* real) {
        if (!real) return nullptr;
        for (auto& g : m_goods)
            if (g.first == real) return g.second.get();
        m_goods.emplace_back(real, std::make_unique<TapeGoods>(tape, real, m_chains));
        return m_goods.back().second.get();
    }

    market::Market& m_market;
    std::vector<std::pair<IGoodsInfo*, std::unique_ptr<TapeGoods>>> m_goods;
    std::vector<std::unique_ptr<Board>> m_boards;
    std::vector<std::unique_ptr<TapeChain>> m_chains;
};

// ---- files and texts ----

// The host hands the plug-in GBK texts, as qelhost does.
bool ToGbk(const std::string& utf8, std::string& out) {
#ifdef _WIN32
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], wide);
    const int n = WideCharToMultiByte(936, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    out.assign((size_t)n, '\0');
    WideCharToMultiByte(936, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return utf8.empty() || n > 0;
#else
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == (iconv_t)-1) return false;
    std::string in = utf8;
    out.assign(in.size() * 2 + 4, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t left = in.size(), room = out.size();
    const bool ok = iconv(cd, &src, &left, &dst, &room) != (size_t)-1;
    out.resize(out.size() - room);
    iconv_close(cd);
    return ok;
#endif
}

// A file's FNV-1a hash.
uint64_t Hash(const std::string& path) {
    uint64_t h = 14695981039346656037ull;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        static unsigned char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            for (size_t k = 0; k < n; ++k) h = (h ^ buffer[k]) * 1099511628211ull;
        std::fclose(f);
    }
    return h;
}

// "yes" when the two files hold the same bytes, "-" without a baseline.
const char* SameAs(const std::string& path, const char* baseline) {
    if (!baseline) return "-";
    FILE* a = std::fopen(path.c_str(), "rb");
    FILE* b = std::fopen(baseline, "rb");
    bool same = a && b;
    static char x[1 << 16], y[1 << 16];
    while (same) {
        const size_t n = std::fread(x, 1, sizeof x, a), m = std::fread(y, 1, sizeof y, b);
        same = n == m && std::memcmp(x, y, n) == 0;
        if (n == 0) break;
    }
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return same ? "yes" : "no";
}

uint64_t HashAndRemove(const std::string& path) {
    const uint64_t h = Hash(path);
    std::remove(path.c_str());
    return h;
}

void RestBeforeReplay() {
    if (const char* ms = std::getenv("QEL_BENCH_REST_MS")) Sleep((DWORD)std::strtoul(ms, nullptr, 10));
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- the two runs ----

class Outlet final : public ExportOutlet {
public:
    explicit Outlet(market::Market& m) : m_market(m) {}
    bool BeginProgress(int) override { return false; }
    bool Advance(int) override { return true; }
    unsigned int MemoryUsage() override { return (unsigned int)m_market.SeriesBytesOutstanding(); }
    bool AddressSpaceShort() override { return false; }

private:
    market::Market& m_market;
};

// One export into `folder`; the stamp's second keeps the runs' file names apart.
double ExportOnce(market::Market& m, IBoardDirectory* boards, int type, int parameter, int from, int to,
                  const char* entries, const std::string& folder, int second, std::string& written) {
    KlinePeriodItem period{};
    IHostList* periods = m.Periods().GetList();
    for (void* pos = periods->GetHeadPosition(); pos;) {
        KlinePeriodItem* item = static_cast<KlinePeriodItem*>(periods->GetNext(&pos));
        if (item->pPeriod->GetPeriodType() == type && item->nParameter == parameter) period = *item;
    }
    IHostList* groups = m.Groups()->GetList();
    void* head = groups->GetHeadPosition();
    ExportSettings s;
    s.pGroup = static_cast<IMarketGroup*>(groups->GetNext(&head));
    s.pPeriod = &period;
    s.pBoardDirectory = boards;
    s.nFirstDay = from, s.nLastDay = to;
    s.now = {2024, 9, 20, 10, 0, second};
    s.strFolder = folder.c_str();
    s.strFileType = ".csv";
    std::string gbk;
    ToGbk(u8"内地股市\\沪深A股", gbk);
    CString board(gbk);
    s.boards.Add(board);
    ParseArgList(entries, s.entries);
    CString path;
    // The file as the product writes it, its blocks on a thread of their own.
    CExportFile file;
    CBlockWriter writer(CExportFile::WriteBlock, &file);  // after the file: it goes first
    Outlet outlet(m);
    const ExportRun run(s);
    const auto start = std::chrono::steady_clock::now();
    const ExportResult r = run.Go(file, writer, outlet, path);
    const double seconds = Seconds(start);
    written = (const char*)path;
    return r == ExportResult::kDone ? seconds : -1.0;
}

// The writer with the product's own sink (its blocks written on a thread of their own).
double BaseDataOnce(IGoodsDirectory* goods, IBoardDirectory* boards, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    CFile file;
    CArray<SYBDBaseDateItem> calendar;
    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive) ||
        !ybd::BuildBenchmarkCalendar(goods, calendar))
        return -1.0;
    {
        BackgroundFileSink sink(file);
        if (!ybd::WriteBaseData(goods, boards, calendar, sink)) return -1.0;
    }
    file.Close();
    return Seconds(start);
}
// The writer's own list of securities, each series served once and read as the writer reads it (into
// its arrays, kept from one security to the next), so the figure is the host's answers and not a
// harness's own sum of them.
double ServeOnce(IGoodsDirectory* goods, IBoardDirectory* boards, uint64_t& series, uint64_t& bars) {
    CArray<IGoodsInfo*> list;
    CArray<SYBDBaseGoodsHead> heads;
    ybd::BuildGoodsList(goods, boards, list, heads);
    ybd::SeriesArrays arrays;
    const auto start = std::chrono::steady_clock::now();
    series = bars = 0;
    for (int i = 0; i < list.GetSize(); ++i) {
        IKlineChain* chain = list[i]->GetDayKlineChain(0, -1);
        if (!chain) continue;
        ybd::ReadSeries(chain, arrays);
        chain->Release();
        ++series, bars += (uint64_t)arrays.dates.GetSize();
    }
    return Seconds(start);
}
}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[1] : "";
    if (!((what == "export" && (argc == 9 || argc == 10)) || (what == "basedata" && (argc == 4 || argc == 5)) ||
          (what == "serve" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "copies"))))) {
        std::fprintf(stderr, "usage: host_split export MARKET TYPE PARAMETER FROM TO ENTRIES OUT_FOLDER [BASELINE]\n"
                             "       host_split basedata MARKET OUT_FILE [BASELINE]\n"
                             "       host_split serve MARKET [copies]\n");
        return 2;
    }
    const char* baseline = argc == (what == "export" ? 10 : 5) ? argv[argc - 1] : nullptr;
    market::MarketData data;
    std::string error;
    if (!market::LoadMarketFolder(argv[2], data, error, ToGbk)) {
        std::fprintf(stderr, "market: %s\n", error.c_str());
        return 4;
    }
    market::Market m(std::move(data), ToGbk, {});
    // As qelhost --preload does, with the figures of the export's entries.
    if (what == "export") m.Preload(market::EntryTexts(argv[7]));
    else if (!(what == "serve" && argc == 4)) m.Preload();
    if (what == "serve") {
        uint64_t series = 0, bars = 0;
        const double seconds = ServeOnce(m.Goods(), m.Boards(), series, bars);
        std::vector<std::string> lines;
        if (seconds < 0 || m.LeakReport(lines)) return 1;
        std::printf("serve %.3f series %llu bars %llu\n", seconds, (unsigned long long)series, (unsigned long long)bars);
        return 0;
    }
    TapeHost tape(m);
    double run, replay;
    bool same;
    const char* asBaseline = "-";
    if (what == "export") {
        const int type = std::atoi(argv[3]), parameter = std::atoi(argv[4]), from = std::atoi(argv[5]),
                  to = std::atoi(argv[6]);
        const std::string folder = argv[8];
        std::string a, b, c;
        run = ExportOnce(m, m.Boards(), type, parameter, from, to, argv[7], folder, 0, a);
        asBaseline = SameAs(a, baseline);
        const uint64_t ran = HashAndRemove(a);
        ExportOnce(m, &tape, type, parameter, from, to, argv[7], folder, 1, b);
        std::remove(b.c_str());
        tape.tape.Rewind();
        RestBeforeReplay();
        replay = ExportOnce(m, &tape, type, parameter, from, to, argv[7], folder, 2, c);
        same = HashAndRemove(c) == ran;
    } else {
        const std::string out = argv[3];
        run = BaseDataOnce(m.Goods(), m.Boards(), out);
        asBaseline = SameAs(out, baseline);
        const uint64_t ran = HashAndRemove(out);
        BaseDataOnce(&tape, &tape, out + ".tape");
        std::remove((out + ".tape").c_str());
        tape.tape.Rewind();
        RestBeforeReplay();
        replay = BaseDataOnce(&tape, &tape, out + ".tape");
        same = HashAndRemove(out + ".tape") == ran;
    }
    if (run < 0 || replay < 0) {
        std::fprintf(stderr, "the run failed\n");
        return 1;
    }
    std::printf("run %.3f replay %.3f host %.3f same %s baseline %s\n", run, replay, run - replay, same ? "yes" : "no",
                asBaseline);
    return same ? 0 : 1;
}
