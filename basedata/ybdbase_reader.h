// Reader of "ybdbase.dat" for the file's users: the invariants checked, the items as CSV.
// Items are streamed, so a file of any size is read with its head table and calendar in memory.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "basedata/ybdbase_format.h"

namespace ybd {
struct BaseDataFile {
    uint64_t size = 0;                        // bytes in the file
    SYBDBaseFileHead header{};
    std::vector<SYBDBaseGoodsHead> heads;
    std::vector<SYBDBaseDateItem> calendar;
    uint64_t ItemsOffset() const { return ItemsOffsetOf(heads.size(), calendar.size()); }
    // The items the heads count (a negative count counts none) and the size they make.
    uint64_t ItemTotal() const;
    uint64_t ExpectedSize() const { return FileSizeOf(heads.size(), calendar.size(), ItemTotal()); }
};

// The violations of a file, the first few named in file order, all counted.
struct Violations {
    static const size_t kShown = 50;
    std::vector<std::string> shown;
    uint64_t total = 0;
    // The text is made only for a violation that is shown: a damaged file can hold hundreds of millions.
    template <class MakeText> void Note(const MakeText& make) {
        if (shown.size() < kShown) shown.push_back(make());
        ++total;
    }
    void Add(const std::string& text) { Note([&] { return text; }); }
};

// Header, head table and calendar; false when even these cannot be read. The error then says why:
// "not a base data file: magic ...", "truncated: N bytes expected, M found", a negative count.
bool ReadBaseDataFile(std::istream& in, BaseDataFile& file, std::string& error);
// Every item as the head counts place it, as far as the file holds them; false on a short file.
bool ForEachItem(std::istream& in, const BaseDataFile& file,
                 const std::function<void(size_t head, int32_t item, const SYBDBaseGoodsItem&)>& visit);
// Every invariant of the format.
void CheckBaseDataFile(std::istream& in, const BaseDataFile& file, Violations& violations);
// Whether some head holds this code.
bool HoldsCode(const BaseDataFile& file, const char* pszCode);

// `ybdbase info`: header, counts, heads and the violations; the result is the violation count,
// or -1 when the file cannot be read at all.
int64_t WriteInfo(std::istream& in, std::ostream& out, std::string& error);
int64_t WriteInfo(std::istream& in, const BaseDataFile& file, std::ostream& out);
// `ybdbase dump`: one CSV row per item, dates resolved through the calendar (YYYY-MM-DD), the columns
// named as the Python reader's frame; code null = every head. False, with nothing written, on a file
// that cannot be read or is truncated; false after some rows when the file is cut during the dump.
bool WriteDump(std::istream& in, std::ostream& out, const char* pszCode, std::string& error);
bool WriteDump(std::istream& in, const BaseDataFile& file, std::ostream& out, const char* pszCode, std::string& error);
}  // namespace ybd
