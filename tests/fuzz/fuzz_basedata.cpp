// The base data file as `ybdbase info` and `ybdbase dump` read it: any bytes, any counts.
#include <sstream>

#include "basedata/ybdbase_reader.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes((const char*)data, size);
    std::string error;

    std::istringstream in(bytes);
    ybd::BaseDataFile file;
    const bool read = ybd::ReadBaseDataFile(in, file, error);
    FUZZ_CHECK(read == error.empty());

    std::istringstream infoIn(bytes);
    std::ostringstream info;
    std::string infoError;
    const int64_t violations = ybd::WriteInfo(infoIn, info, infoError);
    FUZZ_CHECK((violations < 0) == !read && infoError == error);
    if (!read) return 0;

    // Head table and calendar come from the file itself: never more than it holds.
    FUZZ_CHECK(file.ItemsOffset() <= file.size && file.size == size);
    uint64_t visited = 0;
    const bool whole = ybd::ForEachItem(in, file, [&](size_t head, int32_t item, const SYBDBaseGoodsItem&) {
        FUZZ_CHECK(head < file.heads.size() && item >= 0 && item < file.heads[head].nItemCount);
        ++visited;
    });
    FUZZ_CHECK(visited * sizeof(SYBDBaseGoodsItem) <= file.size - file.ItemsOffset());
    if (violations == 0) FUZZ_CHECK(whole && visited * sizeof(SYBDBaseGoodsItem) == file.size - file.ItemsOffset());

    // The dump has a header line and one line per item visited, for every head or for one code
    // (counted when no code holds a line end of its own); a short file gets no dump at all.
    bool plainCodes = true;
    for (const SYBDBaseGoodsHead& h : file.heads)
        plainCodes = plainCodes && !std::memchr(h.szCode, '\n', strnlen(h.szCode, sizeof h.szCode));
    for (const char* code : {(const char*)nullptr, "SHHQ000001"}) {
        std::istringstream dumpIn(bytes);
        std::ostringstream dump;
        std::string dumpError;
        const bool dumped = ybd::WriteDump(dumpIn, dump, code, dumpError);
        FUZZ_CHECK(dumped == whole && dumped == dumpError.empty());
        const std::string text = dump.str();
        uint64_t lines = 0;
        for (char c : text) lines += c == '\n';
        if (!dumped) FUZZ_CHECK(text.empty());
        else if (plainCodes && !code) FUZZ_CHECK(lines == visited + 1);
        else if (plainCodes && code) FUZZ_CHECK(lines <= visited + 1);
    }
    return 0;
}
