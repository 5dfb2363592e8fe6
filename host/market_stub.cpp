// Placeholder market until the market reader lands: empty directories.
#include "host/market.h"

namespace {
// Serves a market with no content: LoadHostMarket hands out one EmptyMarket that owns its
// directories as members, so they live exactly as long as it does, and lookups in them come back
// null.
struct EmptyGoods : IGoodsDirectory { IGoodsInfo* FindGoods(const char*) override { return nullptr; } };
struct EmptyBoards : IBoardDirectory {
    IBoard* FindBoard(const char*) override { return nullptr; }
    void GetBoardName(IBoard*, char* p) override { if (p) *p = 0; }
};
struct EmptyList : IHostList {
    void* GetHeadPosition() override { return nullptr; }
    // Clears the caller's position, so a walk that loops until it is null stops here.
    void* GetNext(void** pos) override { if (pos) *pos = nullptr; return nullptr; }
};
struct EmptyGroups : IMarketGroupDirectory { IHostList* GetList() override { return &list; } EmptyList list; };
struct EmptyMarket : HostMarket {
    IGoodsDirectory* Goods() override { return &goods; }
    IBoardDirectory* Boards() override { return &boards; }
    IMarketGroupDirectory* Groups() override { return &groups; }
    IBoard* SelectBoard(HWND) override { return nullptr; }
    unsigned int SeriesBytesOutstanding() override { return 0; }
    void Preload() override {}
    bool ReportLeaks() override { return false; }
    EmptyGoods goods; EmptyBoards boards; EmptyGroups groups;
};
}  // namespace

// Ignores both arguments and leaves the error text untouched; the caller owns the result.
std::unique_ptr<HostMarket> LoadHostMarket(const std::string&, std::string&) {
    return std::make_unique<EmptyMarket>();
}
