// Framework text: GBK-aware case folding and the CString operations the plug-in relies on; times
// past the 32-bit limit.
#include <gtest/gtest.h>

#include "fw/array.h"
#include "fw/cstring.h"
#include "fw/time.h"

TEST(CStringNoCase, FoldsAsciiOnlyOutsideDoubleByteCharacters) {
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"A.txt", "b.txt", -1},
        {"C.TXT", "b.txt", 1},
        {"", "", 0},
        {"a", "", 1},
        // 0xC4 0x41 is one double-byte character: its trail 'A' must not fold to 'a'
        {"\xC4\x41", "\xC4\x61", -1},
        {"\xC4\x41x", "\xC4\x41X", 0},   // the byte after a whole character folds again
        {"\x81\x5C", "\x81\x5C", 0},
    };
    for (const Case& c : cases) {
        int r = CompareNoCaseGbk(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(CStringEdits, TrimFindMidReplace) {
    CString s("  a,b(1,2),  ");
    s.Trim();
    EXPECT_STREQ(s, "a,b(1,2),");
    EXPECT_EQ(s.Find(','), 1);
    EXPECT_EQ(s.Find(',', 2), 5);
    EXPECT_EQ(s.Find(',', 100), -1);
    EXPECT_STREQ(s.Mid(2, 3), "b(1");
    EXPECT_STREQ(s.Mid(50), "");
    EXPECT_STREQ(s.Left(-1), "");
    CString r(s);
    EXPECT_EQ(r.Replace(",", "，"), 3);
    EXPECT_STREQ(r, "a，b(1，2)，");
    CString f;
    f.Format("%s\\%d-%d", "c:", 20240101, 7);
    EXPECT_STREQ(f, "c:\\20240101-7");
}

TEST(CArrayGrowth, SetSizeZeroFillsRecords) {
    struct Rec { int a; float b; char c[5]; };
    CArray<Rec, Rec&> items;
    items.SetSize(3);
    for (int i = 0; i < items.GetSize(); ++i) {
        EXPECT_EQ(items[i].a, 0);
        EXPECT_EQ(items[i].b, 0.0f);
        EXPECT_EQ(items[i].c[4], 0);
    }
}

TEST(FileTitle, SplitsAtRealBackslashesOnly) {
    struct Case { const char* path; const char* title; };
    const Case cases[] = {
        {"c:\\host\\plugins\\QELDataExport.dll", "QELDataExport"},
        {"c:\\host\\\x95\x5C.dll", "\x95\x5C"},         // the name ends in a trail byte 0x5C
        {"c:\\\x95\x5C\\plug.in.dll", "plug.in"},       // so does a folder; the last dot ends the title
        {"c:\\a.b\\noext", "noext"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTitleOfPath(c.path), c.title) << c.path;
}

// Instants from the first second a 32-bit time_t cannot hold (2038-01-19 03:14:08 UTC) to 2106, read
// in the local calendar and made from it again, in any time zone.
TEST(CTimePast32Bits, InstantsRoundTripThroughTheLocalCalendar) {
    struct Case { int64_t t; int year, month; } cases[] = {
        {2147483647, 2038, 1}, {2147483648, 2038, 1}, {4115534400, 2100, 6}, {4294967296, 2106, 2},
    };
    for (const Case& c : cases) {
        const CTime t(c.t);
        std::tm tm{};
        ASSERT_TRUE(t.GetLocalTm(tm)) << c.t;
        EXPECT_EQ(t.GetYear(), c.year) << c.t;
        EXPECT_EQ(t.GetMonth(), c.month) << c.t;
        EXPECT_EQ(LocalToTime(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()), c.t)
            << c.t;
        CString want;
        want.Format("%04d/%02d/%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                    t.GetSecond());
        EXPECT_STREQ(t.Format("%Y/%m/%d %H:%M:%S"), want) << c.t;
    }
}

TEST(CTimePast32Bits, LocalTimesKeepTheirCalendar) {
    const int64_t before = LocalToTime(2038, 1, 19, 3, 14, 7), after = LocalToTime(2038, 1, 19, 3, 14, 8);
    ASSERT_GT(before, 0);
    EXPECT_EQ(after - before, 1);
    // 2100 is no leap year: its 29 February is 1 March.
    const int64_t feb28 = LocalToTime(2100, 2, 28, 0, 0, 0), mar1 = LocalToTime(2100, 3, 1, 0, 0, 0);
    ASSERT_GT(feb28, 0);
    EXPECT_EQ(mar1 - feb28, 86400);
    EXPECT_EQ(LocalToTime(2100, 2, 29, 0, 0, 0), mar1);
    const CTime stamp(2100, 3, 1, 0, 0, 0);
    EXPECT_EQ(stamp.GetTime(), mar1);
    EXPECT_STREQ(stamp.Format("%Y/%m/%d"), "2100/03/01");
}
