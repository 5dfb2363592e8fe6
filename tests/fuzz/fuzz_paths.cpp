// Path texts and the GBK walks over them: the parts of a path, its real backslashes, the
// case-folding comparison and the sorted list built on it, the header form of an entry and the
// junction walk with its join. Input lines: a path, then further texts.
#include <algorithm>

#include "export/row_text.h"
#include "tests/fuzz/fuzz_check.h"
#include "util/junction_walk.h"
#include "util/path_text.h"
#include "util/sorted_insert.h"

namespace {
// The comparison's own definition, written out: ASCII letters fold except as the second byte of
// a double-byte character; then the bytes compare as unsigned.
std::string FoldKey(const char* s) {
    std::string key;
    bool trail = false;
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (!trail && c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        key += (char)c;
        trail = !trail && c >= 0x81 && c <= 0xFE;
    }
    return key;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Character starts of a GBK text, walked independently of the code under test.
std::vector<bool> CharStarts(const std::string& s) {
    std::vector<bool> starts(s.size(), false);
    for (size_t i = 0; i < s.size(); ++i) {
        starts[i] = true;
        if ((unsigned char)s[i] >= 0x81 && (unsigned char)s[i] <= 0xFE && i + 1 < s.size()) ++i;
    }
    return starts;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = SplitSections(data, size, "\n");
    if (lines.size() > 64) lines.resize(64);
    lines.resize(std::max<size_t>(lines.size(), 2));
    const std::string& text = lines[0];
    const CString path(text);

    // The last backslash is a real one, not the second byte of a character, and none follows it.
    const int last = FindLastBackslash(path);
    const std::vector<bool> starts = CharStarts(text);
    if (last >= 0) FUZZ_CHECK(text[(size_t)last] == '\\' && starts[(size_t)last]);
    for (size_t i = (size_t)(last + 1); i < text.size(); ++i) FUZZ_CHECK(!(text[i] == '\\' && starts[i]));
    FUZZ_CHECK(EndsWithBackslash(path) == (last >= 0 && last == path.GetLength() - 1));

    // Folder and name put back together give the path while no part is cut at MAX_PATH.
    const CString folder = GetPathFolder(path), name = GetPathFileName(path);
    FUZZ_CHECK(folder.GetLength() + name.GetLength() <= path.GetLength());
    if (path.GetLength() <= 259) FUZZ_CHECK((folder + name).str() == text);

    // The comparison is the byte order of the folded texts, and the sorted list holds it.
    CStringList sorted;
    for (const std::string& line : lines) {
        const char* a = line.c_str();
        for (const std::string& other : lines)
            FUZZ_CHECK(Sign(CompareNoCaseGbk(a, other.c_str())) == Sign(FoldKey(a).compare(FoldKey(other.c_str()))));
        bool present = false;
        for (int i = 0; i < sorted.GetCount(); ++i) present = present || FoldKey(sorted.GetAt(i)) == FoldKey(a);
        FUZZ_CHECK(InsertSortedNoCase(sorted, CString(a)) == !present);
    }
    for (int i = 1; i < sorted.GetCount(); ++i) FUZZ_CHECK(CompareNoCaseGbk(sorted.GetAt(i - 1), sorted.GetAt(i)) < 0);

    // The header form holds no ASCII comma; the way back never grows the text.
    for (const std::string& line : lines) {
        const CString header = HeaderFormOfEntry(CString(line));
        FUZZ_CHECK(header.Find(',') < 0);
        FUZZ_CHECK(LookupFormOfEntry(header).GetLength() <= header.GetLength());
    }

    // The junction walk over queries made up from the texts: every answer fits the buffer.
    const size_t capacity = 1 + (size >= 1 ? data[size - 1] : 0);
    std::vector<char> out(capacity, 'x');
    const bool joined = JoinJunctionTarget(lines[1].c_str(), text.c_str(), out.data(), capacity);
    FUZZ_CHECK(std::strlen(out.data()) < capacity && (joined || out[0] == 0));
    JunctionQueries queries;
    queries.attributes = [](const CString& p) -> uint32_t {
        if (p.Find('*') >= 0) return kNoAttributes;
        switch (p.GetLength() % 3) {
            case 0: return kAttrDirectory | kAttrReparsePoint;
            case 1: return kAttrDirectory;
            default: return 0x20;  // a file
        }
    };
    queries.readJunction = [&](const CString&, std::string& target) {
        target = lines[1];
        return !target.empty();
    };
    std::fill(out.begin(), out.end(), 'x');
    WalkToJunction(path, queries, out.data(), capacity);
    FUZZ_CHECK(std::strlen(out.data()) < capacity);
    return 0;
}
