// A junction's reparse data read from crafted bytes: this Wine cannot make junctions, and the bytes
// come from the file system, so each damaged field must be refused without reading past the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/reparse_data.h"

namespace {
typedef std::vector<unsigned char> Bytes;

void PutWord(Bytes& b, size_t at, unsigned v) { b[at] = (unsigned char)v, b[at + 1] = (unsigned char)(v >> 8); }

// Mount-point data as the file system lays it out: substitute name, NUL, print name, NUL.
Bytes MountPoint(const std::u16string& substitute, const std::u16string& print) {
    Bytes b(kMountPointNamesAt);
    PutWord(b, 0, 0x0003), PutWord(b, 2, 0xA000);
    auto append = [&](const std::u16string& s) {
        for (char16_t c : s) b.push_back((unsigned char)c), b.push_back((unsigned char)(c >> 8));
        b.push_back(0), b.push_back(0);
    };
    append(substitute);
    append(print);
    PutWord(b, 4, (unsigned)(b.size() - 8));
    PutWord(b, 8, 0), PutWord(b, 10, (unsigned)(2 * substitute.size()));
    PutWord(b, 12, (unsigned)(2 * substitute.size() + 2)), PutWord(b, 14, (unsigned)(2 * print.size()));
    return b;
}
Bytes With(Bytes b, size_t at, unsigned v) {
    PutWord(b, at, v);
    return b;
}
}  // namespace

TEST(ReparseData, SubstituteNameOnlyWhenItLiesInsideTheData) {
    const std::u16string target = u"\\??\\C:\\target";
    const Bytes good = MountPoint(target, u"C:\\target");
    const unsigned nameBytes = (unsigned)(2 * target.size());
    const size_t nameEnd = kMountPointNamesAt + nameBytes;
    // The name one byte further on, where it no longer sits at an even address.
    Bytes shifted = MountPoint(u"C:\\t", u"");
    shifted.insert(shifted.begin() + kMountPointNamesAt, 0);
    PutWord(shifted, 4, (unsigned)(shifted.size() - 8)), PutWord(shifted, 8, 1);
    struct Case {
        const char* what;
        Bytes data;
        size_t returned;      // bytes the read returned (0: all); the buffer holds exactly these
        std::u16string want;  // empty: refused
    } cases[] = {
        {"whole data", good, 0, target},
        {"the name ends where the returned bytes end", good, nameEnd, target},
        {"a name past the end of the bytes returned", good, nameEnd - 2, u""},
        {"fewer bytes than the fixed fields", good, kMountPointNamesAt - 1, u""},
        {"an odd length", With(good, 10, nameBytes - 1), 0, u""},
        {"an offset and length whose 16-bit sum overflows", With(With(good, 8, 0xFFFE), 10, 4), 0, u""},
        {"a name past the record's own length", With(good, 4, (unsigned)(nameEnd - 8 - 2)), 0, u""},
        {"a symbolic link, not a junction", With(good, 0, 0x000C), 0, u""},
        {"an empty name", With(good, 10, 0), 0, u""},
        {"a name cut at its first NUL", MountPoint(std::u16string(u"C:\\a\0b", 6), u"x"), 0, u"C:\\a"},
        {"a name at an odd offset", shifted, 0, u"C:\\t"},
    };
    for (const Case& c : cases) {
        const size_t n = c.returned ? c.returned : c.data.size();
        Bytes exact(c.data.begin(), c.data.begin() + (long)n);  // a read past them is the sanitizer's to see
        std::u16string name = u"stale";
        const bool ok = ReadMountPointSubstitute(exact.data(), exact.size(), name);
        EXPECT_EQ(ok, !c.want.empty()) << c.what;
        EXPECT_TRUE(name == c.want) << c.what;
    }
}
