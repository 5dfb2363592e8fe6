// Layout of "ybdbase.dat": packed little-endian records, shared by the writer and the reader.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ybd {
const char kMagic[4] = {'B', 'D', 'B', 'Y'};
#define YBD_FILE_PATH "d:\\tarvene\\ybdbase.dat"
const char kFilePath[] = YBD_FILE_PATH;              // the folder is the user's to make
const char kTempFilePath[] = YBD_FILE_PATH ".tmp";  // beside it while a run writes
#undef YBD_FILE_PATH
const char kBenchmarkCode[] = "SHHQ000001";             // its bars form the calendar
const char kFirstFixedCode[] = "BR010Z";
const char kBoardA[] = "内地股市\\沪深A股";
const char kBoardB[] = "内地股市\\新行业板块指数";
const uint32_t kFirstDate = 20040101;
const uint32_t kIndexMarketTag = 0x31305242;  // "BR01" in memory order: 42 52 30 31
const int kChangeSpan = 6;                     // changes over the last one to six bars
const int kMaxCodeLength = 20;
const int32_t kNoValue = INT32_MIN;            // -2147483648: no change value for this element
const float kNoForwardReturn = -200.0f;        // the trade could not close before the series ended
const float kBuyLimitFactor = 1.02f;           // single precision
const double kSellFallFactor = 0.2;            // double precision
const int kHoldBars = 7;                       // sell at the close of bar j + 7 at the latest
}  // namespace ybd

#pragma pack(push, 1)
struct SYBDBaseFileHead {
    char dwMagic[4];
    int32_t nDateCount;
    int32_t nGoodsCount;
};

struct SYBDBaseGoodsHead {
    char szCode[21];
    int32_t nIndexFlag;
    int32_t nItemCount;
};

struct SYBDBaseDateItem {
    uint32_t dwDate;
};

struct SYBDBaseGoodsItem {
    int32_t nDateIndex;
    float fClose;
    float fForwardReturn;
    int32_t nChange[6];
    int32_t nMaxChange[6];
};
#pragma pack(pop)

static_assert(sizeof(SYBDBaseFileHead) == 12, "file header is 12 bytes");
static_assert(offsetof(SYBDBaseFileHead, nDateCount) == 4, "date count at 4");
static_assert(offsetof(SYBDBaseFileHead, nGoodsCount) == 8, "goods count at 8");
static_assert(sizeof(SYBDBaseGoodsHead) == 29, "goods head is 29 bytes");
static_assert(offsetof(SYBDBaseGoodsHead, nIndexFlag) == 21, "index flag at 21");
static_assert(offsetof(SYBDBaseGoodsHead, nItemCount) == 25, "item count at 25");
static_assert(sizeof(SYBDBaseDateItem) == 4, "date record is 4 bytes");
static_assert(sizeof(SYBDBaseGoodsItem) == 60, "goods item is 60 bytes");
static_assert(offsetof(SYBDBaseGoodsItem, fClose) == 4, "close at 4");
static_assert(offsetof(SYBDBaseGoodsItem, fForwardReturn) == 8, "forward return at 8");
static_assert(offsetof(SYBDBaseGoodsItem, nChange) == 12, "changes at 12");
static_assert(offsetof(SYBDBaseGoodsItem, nMaxChange) == 36, "max changes at 36");
static_assert(sizeof(float) == 4, "binary32 floats");

namespace ybd {
// Where the items begin, and the size of a whole file: the writer checks what it wrote by the same rule
// the readers check a file by.
inline uint64_t ItemsOffsetOf(uint64_t nGoods, uint64_t nDates) {
    return sizeof(SYBDBaseFileHead) + sizeof(SYBDBaseGoodsHead) * nGoods + sizeof(SYBDBaseDateItem) * nDates;
}
inline uint64_t FileSizeOf(uint64_t nGoods, uint64_t nDates, uint64_t nItems) {
    return ItemsOffsetOf(nGoods, nDates) + sizeof(SYBDBaseGoodsItem) * nItems;
}
}  // namespace ybd
