// The support library's portable logic: the sorted insert, the parts of a path, the junction walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/junction_walk.h"
#include "util/path_text.h"
#include "util/sorted_insert.h"

namespace {
// Appends in the order given and sorts nothing, so every "before" row has to be written in
// case-insensitive order already.
CStringList ListOf(const std::vector<const char*>& items) {
    CStringList list;
    for (const char* s : items) list.AddTail(s);
    return list;
}

// Copies by index, so a comparison covers order and exact spelling as well as content.
std::vector<std::string> Items(const CStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).str());
    return out;
}
}  // namespace

// A refused text must leave the list untouched, including the spelling that came first: "B.TXT"
// against "b.txt" keeps "b.txt". The five-entry rows place or refuse texts at inner positions,
// where a search that halves its range could go wrong by one.
TEST(SortedInsert, PlacesOrRefusesTheText) {
    struct Case {
        std::vector<const char*> before;
        const char* text;
        bool inserted;
        std::vector<std::string> after;
    } cases[] = {
        {{}, "x", true, {"x"}},
        {{"A.txt", "C.txt"}, "b.txt", true, {"A.txt", "b.txt", "C.txt"}},
        {{"A.txt", "b.txt", "C.txt"}, "B.TXT", false, {"A.txt", "b.txt", "C.txt"}},
        {{"b", "c"}, "A", true, {"A", "b", "c"}},                // below the first
        {{"b", "c"}, "D", true, {"b", "c", "D"}},                // above the last
        {{"b", "c"}, "B", false, {"b", "c"}},                    // equal to the first
        {{"b", "c"}, "C", false, {"b", "c"}},                    // equal to the last
        {{"a"}, "A", false, {"a"}},
        {{"a", "c", "e", "g", "i"}, "F", true, {"a", "c", "e", "F", "g", "i"}},
        {{"a", "c", "e", "g", "i"}, "b", true, {"a", "b", "c", "e", "g", "i"}},
        {{"a", "c", "e", "g", "i"}, "h", true, {"a", "c", "e", "g", "h", "i"}},
        {{"a", "c", "e", "g", "i"}, "G", false, {"a", "c", "e", "g", "i"}},
        {{"a", "c", "e", "g", "i"}, "E", false, {"a", "c", "e", "g", "i"}},
        // A trail byte in A..Z is not a letter: these two double-byte characters differ.
        {{"\x81\x61"}, "\x81\x41", true, {"\x81\x41", "\x81\x61"}},
    };
    for (const Case& c : cases) {
        CStringList list = ListOf(c.before);
        EXPECT_EQ(InsertSortedNoCase(list, c.text), c.inserted) << c.text;
        EXPECT_EQ(Items(list), c.after) << c.text;
    }
}

// Checks the insert against a plain linear search for duplicates and one sort at the end.
TEST(SortedInsert, LongRandomSequenceMatchesAReferenceSort) {
    // The fixed seed repeats the same sequence on each run, and taking remainders avoids the
    // standard distributions, whose results differ between libraries.
    std::mt19937 rng(7);
    // Ignoring case leaves six symbols, so one to four of them make at most 6 + 36 + 216 + 1296 =
    // 1554 different texts. At least 1446 of the 3000 inserts must therefore be refused. The
    // underscore lies between the upper and lower case letters in ASCII, so its place depends on
    // how case is folded.
    const char letters[] = "aAbBcCdD._";
    CStringList list;
    std::vector<std::string> reference;  // first spelling of each text, case-insensitively unique
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // The length is drawn once, 1 to 4; sizeof minus 1 keeps the terminating zero out of the
        // choice.
        for (int n = 1 + (int)(rng() % 4); n > 0; --n) s += letters[rng() % (sizeof letters - 1)];
        bool known = std::any_of(reference.begin(), reference.end(),
                                 [&](const std::string& r) { return CompareNoCaseGbk(r.c_str(), s.c_str()) == 0; });
        // ASSERT, because after one wrong answer the list and the reference differ and every later
        // step would only repeat the failure.
        ASSERT_EQ(InsertSortedNoCase(list, s.c_str()), !known) << s << " at step " << i;
        if (!known) reference.push_back(s);
    }
    // No two reference texts compare equal, so the sorted order is unique and std::sort needs no
    // stability.
    std::sort(reference.begin(), reference.end(), [](const std::string& a, const std::string& b) {
        return CompareNoCaseGbk(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(Items(list), reference);
}

// The folder runs through the last backslash, slash or colon and keeps it, so folder and name
// together give the path back. A scan by single bytes would take the trail byte 0x5C for a
// backslash and return an empty name for the first double-byte row.
TEST(PathText, SplitsFolderAndFileName) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"c:\\a\\b.txt", "c:\\a\\", "b.txt"},
        {"c:\\a\\b", "c:\\a\\", "b"},
        {"c:\\a\\", "c:\\a\\", ""},
        {"c:b.txt", "c:", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"", "", ""},
        {"c:\\a.d\\b", "c:\\a.d\\", "b"},
        {"c:\\a/b.c.d", "c:\\a/", "b.c.d"},
        {"\\\\srv\\share\\f.csv", "\\\\srv\\share\\", "f.csv"},
        // 0x95 0x5C is one double-byte character; its trail byte is no separator.
        {"c:\\x\\\x95\x5c", "c:\\x\\", "\x95\x5c"},
        {"c:\\\x95\x5c\\f.txt", "c:\\\x95\x5c\\", "f.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPathFolder(c.path).str(), c.folder) << c.path;
        EXPECT_EQ(GetPathFileName(c.path).str(), c.name) << c.path;
    }
}

// The index counts bytes, with -1 for none. In "\x95\x5c\\" the real backslash is byte 2, after a
// two-byte character; "c:\\\x95\x5c" ends in the byte 0x5C and still does not end with a
// backslash.
TEST(PathText, FindsOnlyRealBackslashes) {
    struct Case {
        const char* path;
        int last;
        bool ends;
    } cases[] = {
        {"", -1, false}, {"a", -1, false}, {"c:\\a\\", 4, true}, {"c:\\a\\b", 4, false},
        {"c:\\\x95\x5c", 2, false}, {"\x95\x5c\\", 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindLastBackslash(c.path), c.last) << c.path;
        EXPECT_EQ(EndsWithBackslash(c.path), c.ends) << c.path;
    }
}

TEST(PathText, PartsLongerThanAPathBufferAreCutBetweenCharacters) {
    std::string name(258, 'n');
    // The limit holds for the name without its extension: 258 + 2 = 260 bytes would pass 259, so
    // the whole character goes, not half of it. The extension is still added, which makes the
    // result 262 bytes long.
    EXPECT_EQ(GetPathFileName(("c:\\" + name + "\xb1\xed.txt").c_str()).str(), name + ".txt");  // the 2-byte char would pass 259
    std::string longName(300, 'n');
    EXPECT_EQ(GetPathFileName(("c:\\" + longName).c_str()).GetLength(), 259);
}

TEST(JunctionText, JoinsTargetAndTailOnlyWhenTheyFit) {
    const char* sub = "\\??\\C:\\target";
    const std::string whole = "C:\\target\\sub\\f.txt";
    struct Case {
        const char* substitute;
        const char* tail;
        size_t size;
        const char* out;
    } cases[] = {
        {sub, "sub\\f.txt", 64, "C:\\target\\sub\\f.txt"},
        {sub, "sub\\f.txt", whole.size() + 1, "C:\\target\\sub\\f.txt"},  // exactly fits
        {sub, "sub\\f.txt", whole.size(), ""},                          // one byte short
        {sub, "", 64, "C:\\target\\"},
        {"C:\\plain", "x", 64, "C:\\plain\\x"},
        {sub, "", 10, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.size + 8, '#');  // guard bytes after the given size
        bool fits = JoinJunctionTarget(c.substitute, c.tail, buf.data(), c.size);
        // A successful join holds at least the target and a backslash, so an empty expected text
        // stands for a refusal.
        EXPECT_EQ(fits, *c.out != 0) << c.size;
        EXPECT_STREQ(buf.data(), c.out) << c.size;
        for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminating zero, so nothing may be written.
    EXPECT_FALSE(JoinJunctionTarget(sub, "", &untouched, 0));
    EXPECT_EQ(untouched, '#');
}

namespace {
// A small file system: attributes by path, junction targets by folder; records every query.
struct FakeTree {
    // Keys are matched exactly: folders have no trailing backslash, except the root "C:\\".
    std::map<std::string, uint32_t> attrs;
    std::map<std::string, std::string> junctions;
    // Filled by the attributes query only; readJunction leaves no entry.
    std::vector<std::string> asked;
    // Both callbacks hold this pointer, so the tree must outlive the queries and stay where it is.
    // Later changes to the maps are seen.
    JunctionQueries Queries() {
        JunctionQueries q;
        q.attributes = [this](const CString& p) {
            asked.push_back(p.str());
            auto it = attrs.find(p.str());
            return it == attrs.end() ? kNoAttributes : it->second;
        };
        q.readJunction = [this](const CString& p, std::string& target) {
            auto it = junctions.find(p.str());
            if (it == junctions.end()) return false;
            target = it->second;
            return true;
        };
        return q;
    }
};
// The kJunction bits only mark a reparse folder; it resolves only if junctions also has an entry
// for it.
const uint32_t kDir = kAttrDirectory, kFile = 0x20, kJunction = kAttrDirectory | kAttrReparsePoint;
}  // namespace

// The walk climbs from the path and collects what it passes as the tail. For C:\j\sub\f.txt it
// passes the file and the plain folder sub, finds j, and joins D:\target with sub\f.txt. A path
// that is itself a folder gives a result ending in a backslash.
TEST(JunctionWalk, ResolvesTheFirstJunctionAboveThePath) {
    FakeTree fs;
    fs.attrs = {{"C:\\", kDir},           {"C:\\j", kJunction},          {"C:\\j\\sub", kDir},
                {"C:\\j\\sub\\f.txt", kFile}, {"C:\\plain", kDir},             {"C:\\plain\\f", kFile},
                {"C:\\j\\link", kJunction}, {"C:\\j\\link\\x", kFile},       {"C:\\j\\sym", kJunction},
                {"C:\\j\\sym\\y", kFile},    {"C:\\j\\\x95\x5c", kDir},      {"C:\\j\\\x95\x5c\\z", kFile},
                {"rel", kFile},              {"C:\\f.txt", kFile}};
    fs.junctions = {{"C:\\j", "\\??\\D:\\target"}, {"C:\\j\\link", "E:\\other"}};  // C:\j\sym: not a mount point
    struct Case {
        const char* path;
        const char* out;
    } cases[] = {
        {"C:\\j\\sub\\f.txt", "D:\\target\\sub\\f.txt"},
        {"C:\\j\\sub", "D:\\target\\sub\\"},
        {"C:\\j\\sub\\", "D:\\target\\sub\\"},
        {"C:\\j", "D:\\target\\"},
        {"C:\\j\\link\\x", "E:\\other\\x"},     // the nearest junction wins
        {"C:\\j\\sym\\y", ""},                   // a reparse folder that is no junction ends the walk
        {"C:\\j\\\x95\x5c\\z", "D:\\target\\\x95\x5c\\z"},  // a trail byte 0x5C is no separator
        {"C:\\plain\\f", ""},
        {"C:\\missing\\f", ""},
        {"C:\\plain\\f\\g", ""},                 // the parent of g is a file
        {"rel", ""},
        {"C:\\f.txt", ""},                      // its folder is the root C:\, not drive C's current folder
    };
    for (const Case& c : cases) {
        std::vector<char> out(64, '#');
        // The tree is shared by all rows, so queries of the previous one must not count here.
        fs.asked.clear();
        WalkToJunction(c.path, fs.Queries(), out.data(), out.size());
        EXPECT_STREQ(out.data(), c.out) << c.path;
        // The result alone could not show this: "C:" is not in attrs, so asking for it would give
        // an empty text as well.
        for (const std::string& p : fs.asked) EXPECT_NE(p, "C:") << "asked for a drive's current folder: " << c.path;
    }
}

// The result has 6 characters, so of the sizes 7, 6 and 1 only 7 holds it with its terminating
// zero. Size 1 has room for that zero alone.
TEST(JunctionWalk, OutputThatDoesNotFitStaysEmpty) {
    FakeTree fs;
    fs.attrs = {{"C:\\j", kJunction}, {"C:\\j\\f", kFile}};
    fs.junctions = {{"C:\\j", "\\??\\D:\\t"}};
    const std::string want = "D:\\t\\f";
    for (size_t size : {want.size() + 1, want.size(), (size_t)1}) {
        std::vector<char> out(size + 4, '#');
        WalkToJunction("C:\\j\\f", fs.Queries(), out.data(), size);
        EXPECT_STREQ(out.data(), size > want.size() ? want.c_str() : "") << size;
        for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "written past the buffer";
    }
}
