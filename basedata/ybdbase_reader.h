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
    uint64_t ItemsOffset() const { return sizeof header + sizeof(SYBDBaseGoodsHead) * heads.size() +
                                          sizeof(SYBDBaseDateItem) * calendar.size(); }
};

// The violations of a file, the first few named in file order, all counted.
struct Violations {
    static const size_t kShown = 50;
    std::vector<std::string> shown;
    uint64_t total = 0;
    void Add(const std::string& text) { if (shown.size() < kShown) shown.push_back(text); ++total; }
};

// Header, head table and calendar; false when even these cannot be read (error names why).
bool ReadBaseDataFile(std::istream& in, BaseDataFile& file, std::string& error);
// Every item as the head counts place it, as far as the file holds them; false on a short file.
bool ForEachItem(std::istream& in, const BaseDataFile& file,
                 const std::function<void(size_t head, int32_t item, const SYBDBaseGoodsItem&)>& visit);
// Every invariant of the format.
void CheckBaseDataFile(std::istream& in, const BaseDataFile& file, Violations& violations);

// `ybdbase info`: header, counts, heads and the violations; the result is the violation count,
// or -1 when the file cannot be read at all.
int64_t WriteInfo(std::istream& in, std::ostream& out, std::string& error);
// `ybdbase dump`: one CSV row per item, dates resolved through the calendar; code null = every head.
bool WriteDump(std::istream& in, std::ostream& out, const char* pszCode, std::string& error);
}  // namespace ybd
