#include "basedata/ybdbase_reader.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace ybd {
namespace {
const size_t kItemBlock = 4096;  // items read per call when streaming

std::string CodeOf(const SYBDBaseGoodsHead& h) { return std::string(h.szCode, strnlen(h.szCode, sizeof h.szCode)); }

std::string HeadName(const BaseDataFile& file, size_t i) {
    return "head " + std::to_string(i) + " (" + CodeOf(file.heads[i]) + ")";
}

std::string Truncated(uint64_t expected, uint64_t found) {
    return "truncated: " + std::to_string(expected) + " bytes expected, " + std::to_string(found) + " found";
}

// The bytes where the magic should be, printable ASCII as it is and the rest as \xNN.
std::string MagicText(const char* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (size_t b = 0; b < count; ++b) {
        const unsigned char c = (unsigned char)bytes[b];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') text += (char)c;
        else text += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
    return text + "\"";
}

std::string FloatText(float v) {
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// YYYYMMDD as YYYY-MM-DD, digit for digit, the form the Python reader's frames show.
std::string IsoDate(uint32_t day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", day / 10000, day / 100 % 100, day % 100);
    return buf;
}

bool ReadAt(std::istream& in, uint64_t offset, void* data, size_t size) {
    in.clear();
    in.seekg((std::streamoff)offset);
    in.read((char*)data, (std::streamsize)size);
    return (size_t)in.gcount() == size;
}

void CheckHead(const BaseDataFile& file, size_t i, Violations& v) {
    const SYBDBaseGoodsHead& h = file.heads[i];
    const size_t length = strnlen(h.szCode, sizeof h.szCode);
    if (length == sizeof h.szCode) v.Note([&] { return HeadName(file, i) + ": code has no terminator within 21 bytes"; });
    else if (length == 0) v.Note([&] { return HeadName(file, i) + ": empty code"; });
    for (size_t b = length; b < sizeof h.szCode; ++b)
        if (h.szCode[b]) {
            v.Note([&] { return HeadName(file, i) + ": bytes after the code's terminator are not zero"; });
            break;
        }
    if (h.nIndexFlag != 0 && h.nIndexFlag != 1)
        v.Note([&] { return HeadName(file, i) + ": index flag " + std::to_string(h.nIndexFlag) + " is neither 0 nor 1"; });
    if (h.nItemCount < 0)
        v.Note([&] { return HeadName(file, i) + ": negative item count " + std::to_string(h.nItemCount); });
}

void CheckItem(const BaseDataFile& file, size_t head, int32_t index, const SYBDBaseGoodsItem& item,
               int32_t& previousDateIndex, Violations& v) {
    const auto where = [&] { return HeadName(file, head) + " item " + std::to_string(index); };
    const int32_t dates = (int32_t)file.calendar.size();
    if (item.nDateIndex < 0 || item.nDateIndex >= dates)
        v.Note([&] {
            return where() + ": date index " + std::to_string(item.nDateIndex) + " outside 0.." + std::to_string(dates - 1);
        });
    if (index > 0 && item.nDateIndex <= previousDateIndex)
        v.Note([&] {
            return where() + ": date index " + std::to_string(item.nDateIndex) + " does not rise after " +
                   std::to_string(previousDateIndex);
        });
    previousDateIndex = item.nDateIndex;
    int32_t largest = item.nChange[0];
    for (int k = 0; k < kChangeSpan; ++k) {
        if (item.nChange[k] > largest) largest = item.nChange[k];
        if (item.nMaxChange[k] != largest) {
            v.Note([&] {
                return where() + ": nMaxChange[" + std::to_string(k) + "] is " + std::to_string(item.nMaxChange[k]) +
                       ", the largest of nChange[0.." + std::to_string(k) + "] is " + std::to_string(largest);
            });
            break;
        }
    }
}
}  // namespace

bool ReadBaseDataFile(std::istream& in, BaseDataFile& file, std::string& error) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) { error = "cannot read the file"; return false; }
    file.size = (uint64_t)end;
    const size_t got = file.size < sizeof file.header ? (size_t)file.size : sizeof file.header;
    if (got && !ReadAt(in, 0, &file.header, got)) { error = "cannot read the file"; return false; }
    const size_t magic = got < sizeof kMagic ? got : sizeof kMagic;
    if (std::memcmp(file.header.dwMagic, kMagic, magic) != 0) {
        error = "not a base data file: magic " + MagicText(file.header.dwMagic, magic) + ", expected \"BDBY\"";
        return false;
    }
    if (got < sizeof file.header) { error = Truncated(sizeof file.header, file.size); return false; }
    const int32_t goods = file.header.nGoodsCount, dates = file.header.nDateCount;
    if (goods < 0 || dates < 0) {
        error = "header: negative count (" + std::to_string(dates) + " dates, " + std::to_string(goods) + " goods)";
        return false;
    }
    const uint64_t needed = ItemsOffsetOf((uint64_t)goods, (uint64_t)dates);
    if (needed > file.size) {  // checked before allocating: a damaged count must not take the memory
        error = Truncated(needed, file.size);
        return false;
    }
    file.heads.resize((size_t)goods);
    file.calendar.resize((size_t)dates);
    if ((goods && !ReadAt(in, sizeof file.header, file.heads.data(), sizeof(SYBDBaseGoodsHead) * file.heads.size())) ||
        (dates && !ReadAt(in, sizeof file.header + sizeof(SYBDBaseGoodsHead) * file.heads.size(), file.calendar.data(),
                          sizeof(SYBDBaseDateItem) * file.calendar.size()))) {
        error = "cannot read the head table and calendar";
        return false;
    }
    return true;
}

uint64_t BaseDataFile::ItemTotal() const {
    uint64_t items = 0;
    for (const SYBDBaseGoodsHead& h : heads) items += h.nItemCount > 0 ? (uint64_t)h.nItemCount : 0;
    return items;
}

namespace {
// The items of the heads picked (all when none are), each head's block found by its offset.
bool VisitItems(std::istream& in, const BaseDataFile& file, const std::vector<bool>* picked,
                const std::function<void(size_t, int32_t, const SYBDBaseGoodsItem&)>& visit) {
    std::vector<SYBDBaseGoodsItem> block(kItemBlock);
    uint64_t offset = file.ItemsOffset();
    for (size_t i = 0; i < file.heads.size(); ++i) {
        const int32_t count = file.heads[i].nItemCount > 0 ? file.heads[i].nItemCount : 0;
        if (picked && !(*picked)[i]) {
            offset += sizeof(SYBDBaseGoodsItem) * (uint64_t)count;
            continue;
        }
        for (int32_t m = 0; m < count;) {
            const size_t want = (size_t)count - (size_t)m < kItemBlock ? (size_t)count - (size_t)m : kItemBlock;
            const uint64_t left = file.size > offset ? (file.size - offset) / sizeof(SYBDBaseGoodsItem) : 0;
            const size_t there = left < want ? (size_t)left : want;  // a short file: its whole items still count
            if (there && !ReadAt(in, offset, block.data(), there * sizeof(SYBDBaseGoodsItem))) return false;
            offset += there * sizeof(SYBDBaseGoodsItem);
            for (size_t b = 0; b < there; ++b, ++m) visit(i, m, block[b]);
            if (there < want) return false;
        }
    }
    return true;
}
}  // namespace

bool ForEachItem(std::istream& in, const BaseDataFile& file,
                 const std::function<void(size_t, int32_t, const SYBDBaseGoodsItem&)>& visit) {
    return VisitItems(in, file, nullptr, visit);
}

void CheckBaseDataFile(std::istream& in, const BaseDataFile& file, Violations& v) {
    if (std::memcmp(file.header.dwMagic, kMagic, sizeof kMagic) != 0) v.Add("header: magic is not BDBY");
    for (size_t i = 0; i < file.heads.size(); ++i) CheckHead(file, i, v);
    for (size_t k = 0; k < file.calendar.size(); ++k) {
        const uint32_t d = file.calendar[k].dwDate;
        if (d < kFirstDate)
            v.Note([&] { return "date " + std::to_string(k) + ": " + std::to_string(d) + " is below 20040101"; });
        if (k > 0 && d <= file.calendar[k - 1].dwDate)
            v.Note([&] {
                return "date " + std::to_string(k) + ": " + std::to_string(d) + " does not rise after " +
                       std::to_string(file.calendar[k - 1].dwDate);
            });
    }
    const uint64_t items = file.ItemTotal();
    const uint64_t follow = file.size - file.ItemsOffset();
    const uint64_t expected = items * sizeof(SYBDBaseGoodsItem);
    if (follow < expected)
        v.Add(Truncated(file.ExpectedSize(), file.size));
    else if (follow > expected && items == 0)
        v.Add("items: every item count is 0 but " + std::to_string(follow) +
              " bytes follow the calendar (an unfinished file)");
    else if (follow > expected)
        v.Add("items: the item counts add up to " + std::to_string(items) + " items (" + std::to_string(expected) +
              " bytes) but " + std::to_string(follow) + " bytes follow the calendar");
    int32_t previous = 0;
    const bool whole = ForEachItem(in, file, [&](size_t head, int32_t index, const SYBDBaseGoodsItem& item) {
        CheckItem(file, head, index, item, previous, v);
    });
    if (!whole && follow >= expected) v.Add("items: cannot read the item records");
}

bool HoldsCode(const BaseDataFile& file, const char* pszCode) {
    for (const SYBDBaseGoodsHead& h : file.heads)
        if (CodeOf(h) == pszCode) return true;
    return false;
}

int64_t WriteInfo(std::istream& in, std::ostream& out, std::string& error) {
    BaseDataFile file;
    if (!ReadBaseDataFile(in, file, error)) return -1;
    return WriteInfo(in, file, out);
}

int64_t WriteInfo(std::istream& in, const BaseDataFile& file, std::ostream& out) {
    out << "size: " << file.size << " bytes\n";
    out << "magic: " << std::string(file.header.dwMagic, sizeof file.header.dwMagic) << "\n";
    out << "dates: " << file.calendar.size();
    if (!file.calendar.empty())
        out << " (" << file.calendar.front().dwDate << " .. " << file.calendar.back().dwDate << ")";
    out << "\ngoods: " << file.heads.size() << "\nitems: " << file.ItemTotal() << "\n";
    for (size_t i = 0; i < file.heads.size(); ++i) {
        const SYBDBaseGoodsHead& h = file.heads[i];
        out << "head " << i << ": " << CodeOf(h) << " index "
            << h.nIndexFlag << " items " << h.nItemCount << "\n";
    }
    Violations v;
    CheckBaseDataFile(in, file, v);
    out << "violations: " << v.total << "\n";
    for (const std::string& text : v.shown) out << "violation: " << text << "\n";
    if (v.total > v.shown.size()) out << "violation: ... and " << (v.total - v.shown.size()) << " more\n";
    return (int64_t)v.total;
}

bool WriteDump(std::istream& in, std::ostream& out, const char* pszCode, std::string& error) {
    BaseDataFile file;
    if (!ReadBaseDataFile(in, file, error)) return false;
    return WriteDump(in, file, out, pszCode, error);
}

bool WriteDump(std::istream& in, const BaseDataFile& file, std::ostream& out, const char* pszCode, std::string& error) {
    if (file.size < file.ExpectedSize()) { error = Truncated(file.ExpectedSize(), file.size); return false; }
    std::vector<std::string> codes;  // made once per head, not once per item
    std::vector<bool> picked;
    for (const SYBDBaseGoodsHead& h : file.heads) {
        codes.push_back(CodeOf(h));
        picked.push_back(!pszCode || codes.back() == pszCode);
    }
    out << "head,code,item,date_index,date,close,forward_return";
    for (int k = 1; k <= kChangeSpan; ++k) out << ",change_" << k;
    for (int k = 1; k <= kChangeSpan; ++k) out << ",max_change_" << k;
    out << "\n";
    std::string line;
    const bool whole = VisitItems(in, file, &picked, [&](size_t head, int32_t index, const SYBDBaseGoodsItem& item) {
        line = std::to_string(head) + "," + codes[head] + "," + std::to_string(index) + "," +
               std::to_string(item.nDateIndex) + ",";
        if (item.nDateIndex >= 0 && (size_t)item.nDateIndex < file.calendar.size())
            line += IsoDate(file.calendar[(size_t)item.nDateIndex].dwDate);
        line += "," + FloatText(item.fClose) + "," + FloatText(item.fForwardReturn);
        for (int k = 0; k < kChangeSpan; ++k) line += "," + std::to_string(item.nChange[k]);
        for (int k = 0; k < kChangeSpan; ++k) line += "," + std::to_string(item.nMaxChange[k]);
        line += "\n";
        out << line;
    });
    if (!whole) {  // the size was whole when the dump began: the file has been cut since
        in.clear();
        in.seekg(0, std::ios::end);
        const std::streamoff now = in.tellg();
        error = "changed since it was opened: " + std::to_string(file.size) + " bytes then, " +
                std::to_string(now < 0 ? 0 : (uint64_t)now) + " now";
        return false;
    }
    return true;
}
}  // namespace ybd
