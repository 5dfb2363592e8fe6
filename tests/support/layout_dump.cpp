// Prints both files' C++ layouts as JSON: every record's size and its members' offsets, sizes and element
// kinds, the base data constants, and the export's format texts as hex of their GBK bytes. The Python
// package's test holds its format module to this output.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "basedata/ybdbase_format.h"
#include "export/export_format.h"

namespace {
// 'S' bytes (char), 'f' binary floating point, 'i' signed integer, 'u' unsigned integer: numpy's kinds.
template <class T>
char KindOf() {
    using E = std::remove_all_extents_t<T>;
    return std::is_same_v<E, char> ? 'S' : std::is_floating_point_v<E> ? 'f' : std::is_signed_v<E> ? 'i' : 'u';
}

void Hex(const char* name, const void* data, size_t size, const char* after) {
    std::printf("    \"%s\": \"", name);
    for (size_t i = 0; i < size; ++i) std::printf("%02x", static_cast<const unsigned char*>(data)[i]);
    std::printf("\"%s\n", after);
}
}  // namespace

// "member": [offset, size, element kind, element count]
#define MEMBER(S, m, after)                                                                                  \
    std::printf("      \"%s\": [%zu, %zu, \"%c\", %zu]%s\n", #m, offsetof(S, m), sizeof(S::m),                \
                KindOf<decltype(S::m)>(), sizeof(S::m) / sizeof(std::remove_all_extents_t<decltype(S::m)>), \
                after)
#define RECORD(S) std::printf("    \"%s\": {\"size\": %zu, \"members\": {\n", #S, sizeof(S))
#define RECORD_END(after) std::printf("    }}%s\n", after)

int main() {
    std::printf("{\n  \"records\": {\n");
    RECORD(SYBDBaseFileHead);
    MEMBER(SYBDBaseFileHead, dwMagic, ",");
    MEMBER(SYBDBaseFileHead, nDateCount, ",");
    MEMBER(SYBDBaseFileHead, nGoodsCount, "");
    RECORD_END(",");
    RECORD(SYBDBaseGoodsHead);
    MEMBER(SYBDBaseGoodsHead, szCode, ",");
    MEMBER(SYBDBaseGoodsHead, nIndexFlag, ",");
    MEMBER(SYBDBaseGoodsHead, nItemCount, "");
    RECORD_END(",");
    RECORD(SYBDBaseDateItem);
    MEMBER(SYBDBaseDateItem, dwDate, "");
    RECORD_END(",");
    RECORD(SYBDBaseGoodsItem);
    MEMBER(SYBDBaseGoodsItem, nDateIndex, ",");
    MEMBER(SYBDBaseGoodsItem, fClose, ",");
    MEMBER(SYBDBaseGoodsItem, fForwardReturn, ",");
    MEMBER(SYBDBaseGoodsItem, nChange, ",");
    MEMBER(SYBDBaseGoodsItem, nMaxChange, "");
    RECORD_END("");
    std::printf("  },\n  \"basedata\": {\n");
    Hex("kMagic", ybd::kMagic, sizeof ybd::kMagic, ",");
    std::printf("    \"kFirstDate\": %u,\n", static_cast<unsigned>(ybd::kFirstDate));
    std::printf("    \"kMaxCodeLength\": %d,\n", ybd::kMaxCodeLength);
    std::printf("    \"kNoValue\": %ld,\n", static_cast<long>(ybd::kNoValue));
    std::printf("    \"kNoForwardReturn\": %.9g,\n", static_cast<double>(ybd::kNoForwardReturn));
    std::printf("    \"kChangeSpan\": %d\n", ybd::kChangeSpan);
    std::printf("  },\n  \"export\": {\n");
    Hex("kHeaderText", exportformat::kHeaderText, std::strlen(exportformat::kHeaderText), ",");
    Hex("kSeparator", &exportformat::kSeparator, 1, ",");
    Hex("kLineEnd", exportformat::kLineEnd, std::strlen(exportformat::kLineEnd), ",");
    Hex("kFullWidthComma", exportformat::kFullWidthComma, std::strlen(exportformat::kFullWidthComma), ",");
    Hex("kQuote", &exportformat::kQuote, 1, ",");
    Hex("kQuotedWhenHolding", exportformat::kQuotedWhenHolding, std::strlen(exportformat::kQuotedWhenHolding), "");
    std::printf("  }\n}\n");
    return 0;
}
