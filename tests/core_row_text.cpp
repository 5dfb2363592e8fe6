// Export file text: the path, the header line, the rows and "%f" exactly as the C library prints it.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "export/day_number.h"
#include "export/export_format.h"
#include "export/row_text.h"
#include "tests/support/row_text_append.h"

namespace {
// AppendValue writes the separating comma before the number, so 0.1f arrives as ",0.100000" and
// the first character is dropped before comparing.
std::string Value(float f) {
    std::string s;
    AppendValue(s, f);
    return s.substr(1);  // without the leading comma
}

// Builds a row without values in the order the parts depend on each other: the date text and its
// length, the goods fields with their leading comma, then the lead that joins them and the line
// end. The date comes as digits in a string, so "20240307" passes through atoi to become the day
// number.
std::string Row(const char* date, bool intraday, uint32_t time, const char* name, const char* full,
                const char* code) {
    char text[16];
    int n = FormDateText(text, std::atoi(date));
    std::string goods, out;
    FormGoodsFields(goods, name, full, code);
    AppendRowLead(out, text, n, intraday, time, goods);
    AppendLineEnd(out);
    return out;
}
}  // namespace

TEST(ExportPath, FormsFolderRangeStampAndExactType) {
    // Date and time parts of the stamp carry no leading zeros, so 9, 7, 2 gives "9：7：2". The
    // colons are full-width because Windows does not allow an ASCII colon in a file name.
    const ExportClock clock{2024, 3, 7, 9, 7, 2};
    struct Case { const char* folder; const char* type; const char* path; };
    const Case cases[] = {
        {"c:\\out", ".txt", "c:\\out\\20240105-20240131_OutPutFile(2024-3-7_9：7：2).txt"},
        {"c:\\out", ".csv", "c:\\out\\20240105-20240131_OutPutFile(2024-3-7_9：7：2).csv"},
        {"d:\\", ".csv", "d:\\\\20240105-20240131_OutPutFile(2024-3-7_9：7：2).csv"},  // drive root: two separators
        {"", ".txt", "\\20240105-20240131_OutPutFile(2024-3-7_9：7：2).txt"},
    };
    for (const Case& c : cases) {
        CString path("unchanged");
        ASSERT_TRUE(FormExportPath(c.folder, 20240105, 20240131, clock, c.type, path)) << c.type;
        EXPECT_STREQ(path, c.path);
    }
    // The type is compared exactly, including case, the dot and trailing spaces. A refused type
    // must also leave the caller's path as it was, which the "unchanged" text shows.
    for (const char* type : {".TXT", ".Csv", "", "txt", ".txt ", ".dat"}) {
        CString path("unchanged");
        EXPECT_FALSE(FormExportPath("c:\\out", 20240105, 20240131, clock, type, path)) << type;
        EXPECT_STREQ(path, "unchanged");
    }
    CString path;
    // The separator is added whatever the folder ends with, so a bare "c:" becomes "c:\" plus the
    // name. Two-digit clock parts are written whole.
    ASSERT_TRUE(FormExportPath("c:", 20241201, 20241231, ExportClock{2024, 12, 31, 23, 59, 59}, ".txt", path));
    EXPECT_STREQ(path, "c:\\20241201-20241231_OutPutFile(2024-12-31_23：59：59).txt");
}

TEST(ExportHeader, FixedTextThenEntriesWithFullWidthCommas) {
    CStringArray entries;
    std::string out;
    AppendHeaderLine(out, entries);
    EXPECT_EQ(out, "时间,股票的名称,股票市场,代码\r\n");  // the format's fixed text, spelt out once in the tests

    for (const char* e : {"CLOSE", "MACD(12,26,9)", "MA(5)"}) {
        CString h = HeaderFormOfEntry(e);
        entries.Add(h);
    }
    out.clear();
    AppendHeaderLine(out, entries);
    EXPECT_EQ(out, std::string(exportformat::kHeaderText) + ",CLOSE,MACD(12，26，9),MA(5)\r\n");
}

// The scan has to step by whole characters. In B0 A3 AC B0 the pairs are B0 A3 and AC B0, so the
// A3 AC in the middle belongs to two characters and stays. The last case puts a single-byte "x" in
// front, which shifts the pairs to odd offsets, and ends with a real full-width comma that must
// still turn back.
TEST(ExportHeader, LookupFormTurnsOnlyWholeFullWidthCommasBack) {
    struct Case { const char* header; const char* lookup; };
    const Case cases[] = {
        {"MACD(12，26，9)", "MACD(12,26,9)"},
        {"CLOSE", "CLOSE"},
        {"，", ","},
        // bytes A3 AC straddling two characters are not a full-width comma
        {"\xB0\xA3\xAC\xB0", "\xB0\xA3\xAC\xB0"},
        {"x\xB0\xA3\xAC\xB0，", "x\xB0\xA3\xAC\xB0,"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LookupFormOfEntry(c.header), c.lookup) << c.header;
    EXPECT_STREQ(LookupFormOfEntry(HeaderFormOfEntry("MA(1,2,3)")), "MA(1,2,3)");
}

TEST(ExportValue, PrintsWhatPercentFPrintsForTheWidenedFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();  // positive; nanf("")'s sign is the library's
    struct Case { float value; const char* text; };
    const Case cases[] = {
        {1122.4140625f, "1122.414062"},  // exact tie at the seventh decimal: to even, down
        {0.5234375f, "0.523438"},        // exact tie: to even, up
        {0.5078125f, "0.507812"},
        {-1.5f, "-1.500000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {0.1f, "0.100000"},
        {3.14159274f, "3.141593"},
        {16777217.0f, "16777216.000000"},  // the float's own rounding shows in the integer digits
        {123456789.0f, "123456792.000000"},
        {1e-7f, "0.000000"},
        {-4e-7f, "-0.000000"},
        {FLT_MAX, "340282346638528859811704183484516925440.000000"},
        {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {nan, "nan"},
        {-nan, "-nan"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(c.value), c.text) << c.text;
}

// The reference for "%f": the integer fast path must agree with it everywhere it is taken.
TEST(ExportValue, MatchesToCharsOverWholeBandsAndRandomFloats) {
    auto reference = [](float f) {
        // The longest text is that of -FLT_MAX: a sign, 39 integer digits, the point and six
        // decimals, 47 characters in all. to_chars writes no terminating NUL, so the string is
        // built from the returned end.
        char buf[64];
        char* end = std::to_chars(buf, buf + sizeof buf, (double)f, std::chars_format::fixed, 6).ptr;
        return std::string(buf, end);
    };
    // Takes the bit pattern rather than a float so that callers can step through neighbouring
    // values. A failed ASSERT returns from this lambda alone, and the caller's loop goes on.
    auto check = [&](uint32_t u) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        ASSERT_EQ(Value(f), reference(f)) << std::hex << u;
    };
    // Every float near the fast path's edges: 2^32, one half and the smallest that can round up.
    for (uint32_t mid : {0x4F800000u, 0x3F000000u, 0x35000000u, 0x34800000u, 0x4B000000u, 0x4B800000u})
        for (uint32_t d = 0; d < 4096; ++d) {
            // Adjacent bit patterns are adjacent floats, so these calls cover an unbroken run on
            // both sides of mid. Setting the top bit repeats the lower side with a negative sign.
            check(mid - d);
            check(mid + d);
            check((mid - d) | 0x80000000u);
        }
    // A fixed seed makes a failure repeatable, and the message prints the bits in hex so the value
    // can be checked alone.
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 300000; ++i) check(bits(rng));
    // The odd step keeps changing the low mantissa bits while about 200,000 values spread evenly
    // over the 24 powers of two.
    for (uint32_t u = 0x3F800000u; u < 0x4B800000u; u += 997) check(u);  // 1 to 2^24, every 997th
}

#ifndef _WIN32
// glibc's printf rounds correctly; the Windows runtimes are not the reference.
TEST(ExportValue, MatchesGlibcPercentFOverRandomFloats) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> bits;
    char expected[512];
    for (int i = 0; i < 200000; ++i) {
        uint32_t u = bits(rng);
        // Keeps the sign and mantissa and replaces the exponent field with 100 to 159, which gives
        // magnitudes from 2^-27 to just under 2^33. Plain random bits would mostly give huge or
        // tiny numbers.
        if (i % 2) u = (u & 0x807FFFFFu) | ((100u + u % 60u) << 23);  // half of them in the everyday range
        float f;
        std::memcpy(&f, &u, sizeof f);
        std::snprintf(expected, sizeof expected, "%f", (double)f);
        ASSERT_EQ(Value(f), expected) << std::hex << u;
    }
}
#endif

TEST(ExportRow, DailyAndIntradayLeadingFields) {
    // The time counts only when intraday is set, so the daily row with 93100 shows none. It is
    // padded to six digits, 93100 becoming 093100, but a seven-digit time is not cut.
    struct Case { const char* date; bool intraday; uint32_t time; const char* row; };
    const Case cases[] = {
        {"20240307", false, 0, "2024-3-7,浦发银行,SHHQ,600000\r\n"},
        {"20241231", false, 93100, "2024-12-31,浦发银行,SHHQ,600000\r\n"},
        {"20240307", true, 93100, "2024-3-7 093100,浦发银行,SHHQ,600000\r\n"},
        {"20240307", true, 0, "2024-3-7 000000,浦发银行,SHHQ,600000\r\n"},
        {"20240307", true, 150000, "2024-3-7 150000,浦发银行,SHHQ,600000\r\n"},
        {"20240307", true, 1234567, "2024-3-7 1234567,浦发银行,SHHQ,600000\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Row(c.date, c.intraday, c.time, "浦发银行", "SHHQ600000", "600000"), c.row) << c.row;

    std::string goods, out;
    FormGoodsFields(goods, "浦发银行", "SHHQ600000", "600000");
    // The 8 is the length of "2024-3-7"; the lead takes the length from its caller.
    AppendRowLead(out, "2024-3-7", 8, false, 0, goods);
    AppendValue(out, 10.5f);
    AppendValue(out, -0.25f);
    AppendLineEnd(out);
    EXPECT_EQ(out, "2024-3-7,浦发银行,SHHQ,600000,10.500000,-0.250000\r\n");
}

TEST(ExportRow, GoodsFieldsQuoteOnlyCommasQuotesAndLineBreaks) {
    struct Case { const char* name; const char* full; const char* code; const char* fields; };
    const Case cases[] = {
        {"浦发银行", "SHHQ600000", "600000", ",浦发银行,SHHQ,600000"},
        {"A,B", "SZHQ000001", "000001", ",\"A,B\",SZHQ,000001"},
        {"say \"hi\"", "SZHQ000001", "000001", ",\"say \"\"hi\"\"\",SZHQ,000001"},
        {"N", "SH,Q1,2", "1,2", ",N,\"SH,Q\",\"1,2\""},
        {"N", "SH", "", ",N,SH,"},  // a full code shorter than four bytes is the market whole
        {"", "", "", ",,,"},
        {"中国平安'", "SHHQ601318", "601318", ",中国平安',SHHQ,601318"},
        // A line break inside a field would end the row for every reader.
        {"回\r车", "SHHQ600000", "600000", ",\"回\r车\",SHHQ,600000"},
        {"换\n行", "SHHQ600000", "600000", ",\"换\n行\",SHHQ,600000"},
        {"末尾\r\n", "SHHQ600000", "600000", ",\"末尾\r\n\",SHHQ,600000"},
        {"\"\r", "SH\nQ1", "1\r", ",\"\"\"\r\",\"SH\nQ\",\"1\r\""},
        {"N", "SHHQ\r1", "\t1 ", ",N,SHHQ,\t1 "},  // past the market's four bytes; a tab or blank stays bare
    };
    for (const Case& c : cases) {
        std::string out("stale");
        FormGoodsFields(out, c.name, c.full, c.code);
        EXPECT_EQ(out, c.fields) << c.name;
    }
}

TEST(ExportDays, DateTextsAndCalendarSteps) {
    char text[16];
    // The return value is the length without the NUL, which Row hands on to AppendRowLead.
    EXPECT_EQ(FormDateText(text, 20240105), 8);
    EXPECT_STREQ(text, "2024-1-5");
    FormDateText(text, 20241231);
    EXPECT_STREQ(text, "2024-12-31");

    struct Step { int day, next; };
    // The century years pin the leap rule: 2100 is not a leap year and goes from 28 February to 1
    // March, while 2000 is one and has a 29th.
    const Step steps[] = {{20240131, 20240201}, {20240228, 20240229}, {20240229, 20240301},
                          {20230228, 20230301}, {20241231, 20250101}, {21000228, 21000301},
                          {20000228, 20000229}, {20240430, 20240501}, {20240615, 20240616}};
    for (const Step& s : steps) EXPECT_EQ(NextDayNumber(s.day), s.next) << s.day;

    // The result is the second day minus the first, negative when they are reversed. From 19991231
    // to 20000301 it is 1 + 31 + 29 = 61, through a leap February.
    EXPECT_EQ(DaysBetween(20240101, 20241231), 365);
    EXPECT_EQ(DaysBetween(20240105, 20240101), -4);
    EXPECT_EQ(DaysBetween(20240105, 20240105), 0);
    EXPECT_EQ(DaysBetween(19991231, 20000301), 61);
}
