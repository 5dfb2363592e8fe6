// The simulated host's market: the portable market objects with GBK texts and the host's pickers.
#include "host/market.h"

#include <vector>

#include "host/core/market_objects.h"
#include "host/list_picker.h"
#include "host/text.h"

bool Utf8ToGbkChecked(const std::string& utf8, std::string& gbk) {
    gbk.clear();
    if (utf8.empty()) return true;
    int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (wn <= 0) return false;
    std::vector<wchar_t> w((size_t)wn);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), w.data(), wn);
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(936, 0, w.data(), wn, nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    gbk.assign((size_t)n, '\0');
    WideCharToMultiByte(936, 0, w.data(), wn, &gbk[0], n, nullptr, nullptr);
    return true;
}

namespace {
class FolderMarket : public HostMarket {
public:
    FolderMarket(market::MarketData data, market::PickerHooks hooks)
        : m_market(std::move(data), Utf8ToGbkChecked, std::move(hooks)) {}
    IGoodsDirectory* Goods() override { return m_market.Goods(); }
    IBoardDirectory* Boards() override { return m_market.Boards(); }
    IMarketGroupDirectory* Groups() override { return m_market.Groups(); }
    IBoard* SelectBoard(HWND hOwner) override { return m_market.SelectBoard(hOwner); }
    unsigned int SeriesBytesOutstanding() override {
        const uint64_t bytes = m_market.SeriesBytesOutstanding();
        return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned int)bytes;
    }
    void Preload() override { m_market.Preload(); }
    bool ReportLeaks() override {
        std::vector<std::string> lines;
        const bool leak = m_market.LeakReport(lines);
        for (const std::string& line : lines) ReportLine(line);
        return leak;
    }

private:
    market::Market m_market;
};
}  // namespace

std::unique_ptr<HostMarket> LoadHostMarket(const HostOptions& options, std::string& error) {
    market::MarketData data;
    std::string why;
    if (!market::LoadMarketFolder(options.market, data, why, Utf8ToGbkChecked)) {
        error = "market " + options.market + ": " + Utf8ToGbk(why);  // lossy: it may quote a text GBK lacks
        return nullptr;
    }
    market::PickerHooks hooks;
    // Any --pick option makes both pickers answer from their queues, so no dialog waits for a person.
    hooks.automated = !options.pickBoards.empty() || !options.pickIndicators.empty();
    hooks.boards = options.pickBoards;
    hooks.indicators = options.pickIndicators;
    hooks.choose = PickFromList;
    hooks.note = [](const std::string& gbk) { ReportLine("qelhost: " + GbkToUtf8(gbk)); };
    return std::make_unique<FolderMarket>(std::move(data), std::move(hooks));
}
