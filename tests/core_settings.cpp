// The export settings' pure rules: the two list readers, stored dates, and the checks at OK.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export/settings.h"
#include "fw/stringlist.h"  // both in one file: the array of texts and the list keep apart
#include "fw/time.h"

namespace {
// Runs ParseBoardList on a list that already holds an entry and copies the result into plain
// strings, which gtest can compare and print. A reader that only appended would leave "left over"
// in front, so even the "" row would fail.
std::vector<std::string> Boards(const char* text) {
    CStringArray list;
    CString stale("left over");  // the reader empties the list first
    list.Add(stale);
    ParseBoardList(text, list);
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(list[i].GetString());
    return out;
}

// Same harness for ParseArgList, stale entry included, so each row also proves that this reader
// empties its list.
std::vector<std::string> Args(const char* text) {
    CStringArray list;
    CString stale("left over");
    list.Add(stale);
    ParseArgList(text, list);
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(list[i].GetString());
    return out;
}

// Handed to ParseStoredDate as its conversion from year, month and day. The test reads the result
// back through CTime and expects 00:00:00.
int64_t Midnight(int y, int m, int d) { return LocalToTime(y, m, d, 0, 0, 0); }
}  // namespace

// A comma ends an entry instead of separating two, so "A,B" yields only A. "  A,B,  " is trimmed
// to "A,B," first, while the blank inside "A, B," stays part of " B".
TEST(SettingsLists, BoardReader) {
    struct Case { const char* text; std::vector<std::string> want; } cases[] = {
        {"", {}},
        {"   ", {}},
        {"A,B,", {"A", "B"}},
        {"  A,B,  ", {"A", "B"}},        // the whole text is trimmed, not the entries
        {"A, B,", {"A", " B"}},
        {",,A,,B,", {"A", "B"}},         // empty entries dropped
        {"A,B", {"A"}},                  // a rest without a comma is dropped
        {"A，B,", {"A，B"}},             // the full-width comma is an ordinary character
    };
    for (const Case& c : cases) EXPECT_EQ(Boards(c.text), c.want) << c.text;
}

// Commas inside parentheses belong to the entry. "MACD(12" has an opening but no closing one, so
// it is held back and joined with "26" and "9)" before it counts as an entry.
TEST(SettingsLists, IndicatorReader) {
    struct Case { const char* text; std::vector<std::string> want; } cases[] = {
        {"", {}},
        {"CLOSE,MA(5),", {"CLOSE", "MA(5)"}},
        {"MACD(12,26,9),CLOSE,", {"MACD(12,26,9)", "CLOSE"}},
        {",,CLOSE,,", {"CLOSE"}},
        {" CLOSE, OPEN, ", {"CLOSE", " OPEN"}},
        {"A)(1,B,", {"A)(1", "B"}},          // only presence is tested, not order
        {"MA(5,", {"MA(5"}},                 // never closed: ends, keeps what it held back
        {"MA(5,10,CLOSE,", {"MA(5,10,CLOSE"}},  // all of it, to the last comma
        {"CLOSE", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Args(c.text), c.want) << c.text;
}

// The day is checked against 1 to 31 whatever the month: 2024/4/31 passes and becomes 1 May, while
// 2024/1/32 is refused.
TEST(SettingsDates, StoredValues) {
    // Passed in as the current year, so the upper limit does not depend on the clock: 2030/12/31
    // is taken, 2031/1/1 is not.
    const int year = 2030;
    // y, m and d are what CTime must report after any roll-over, not the digits in the text; they
    // go unread when taken is false.
    struct Case { const char* text; bool taken; int y, m, d; } cases[] = {
        {"2024/3/5", true, 2024, 3, 5},
        {"2024/03/05", true, 2024, 3, 5},
        {" 2024/ 3/5x", true, 2024, 3, 5},
        {"2024/4/31", true, 2024, 5, 1},     // rolls into the next month
        {"2023/2/29", true, 2023, 3, 1},
        {"2030/12/31", true, 2030, 12, 31},  // the current year itself
        {"", false, 0, 0, 0}, {"2024/3", false, 0, 0, 0}, {"2024/3/5/1", false, 0, 0, 0}, {"2024//5", false, 0, 0, 0},
        {"2024/13/1", false, 0, 0, 0}, {"2024/0/1", false, 0, 0, 0}, {"2024/1/0", false, 0, 0, 0}, {"2024/1/32", false, 0, 0, 0},
        {"2031/1/1", false, 0, 0, 0}, {"0/1/1", false, 0, 0, 0}, {"x/1/1", false, 0, 0, 0},
        {"1969/12/31", false, 0, 0, 0}, {"1900/1/1", false, 0, 0, 0}, {"99999999999/1/1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t t = ParseStoredDate(c.text, year, Midnight);
        if (!c.taken) {
            // Zero is the one value for a refused text.
            EXPECT_EQ(t, 0) << c.text;
            continue;
        }
        CTime got(t);
        EXPECT_EQ(got.GetYear(), c.y) << c.text;
        EXPECT_EQ(got.GetMonth(), c.m) << c.text;
        EXPECT_EQ(got.GetDay(), c.d) << c.text;
        EXPECT_EQ(got.GetHour() * 3600 + got.GetMinute() * 60 + got.GetSecond(), 0) << c.text;
    }
    EXPECT_EQ(ParseStoredDate("2024/3/5", 0, Midnight), 0) << "unknown local year rejects every year";
    // A conversion that fails with -1 must also come out as 0, so that no second failure value
    // reaches the stored time.
    EXPECT_EQ(ParseStoredDate("2024/3/5", 2030, [](int, int, int) -> int64_t { return -1; }), 0);
}

TEST(SettingsChecks, FirstFailingRuleSpeaks) {
    const std::set<std::string> boards = {"A", "B", " B"};
    const std::set<std::string> indicators = {"CLOSE", "MA(5)", "MACD(12,26,9)"};
    ExportLookups look;
    look.boardExists = [&](const CString& s) { return boards.count(s.GetString()) > 0; };
    look.indicatorExists = [&](const CString& s) { return indicators.count(s.GetString()) > 0; };
    look.folderExists = [](const CString& s) { return std::string(s.GetString()) == "D:\\out"; };
    struct Case {
        bool group;
        const char *b, *a, *type, *folder, *want;
        int first = 20240105, last = 20240105;
    } cases[] = {
        {true, "A,", "CLOSE,", ".txt", "D:\\out", ""},
        {true, "   ", "CLOSE,", ".csv", "D:\\out", ""},
        {false, "A,", "CLOSE,", ".txt", "D:\\out", "请将信息填全！"},
        {true, "", "CLOSE,", ".txt", "D:\\out", "请将信息填全！"},
        {true, "A,", "", ".txt", "D:\\out", "请将信息填全！"},
        {true, "X,A", "NOPE", ".xls", "", "板块名称:[X]不存在。"},
        {true, "A,B", "CLOSE,", ".txt", "D:\\out", "每个板块名称后面都要有英文逗号!请从新输入"},
        {true, "A,,B,", "CLOSE,", ".txt", "D:\\out", "板块名称:[]不存在。"},
        {true, "A, B,", "CLOSE,", ".txt", "D:\\out", ""},
        {true, "A,", "CLOSE,NOPE", ".txt", "D:\\out", "每个指标名称后面都要有英文逗号!请从新输入"},
        {true, "A,", "CLOSE,MA(5", ".txt", "D:\\out", "每个指标名称后面都要有英文逗号!请从新输入"},
        {true, "A,", "NOPE,CLOSE", ".txt", "D:\\out", "每个指标名称后面都要有英文逗号!请从新输入"},
        {true, "A,", "CLOSE,NOPE(1,2),", ".txt", "D:\\out", "指标名称:[NOPE(1,2)]不存在。"},
        {true, "A,", "MACD(12,26,9),MA(5),", ".txt", "D:\\out", ""},
        {true, "A,", "CLOSE,", ".TXT", "D:\\out", "保存文件类型只能是.txt或.csv！"},
        {true, "A,", "CLOSE,", "", "nowhere", "保存文件类型只能是.txt或.csv！"},
        {true, "A,", "CLOSE,", ".csv", "D:\\gone", "保存文件位置:[D:\\gone]不存在。"},
        {true, "A,", "CLOSE,", ".csv", "", "保存文件位置:[]不存在。"},
        // The range, after every other rule: its two days, as the settings store them.
        {true, "A,", "CLOSE,", ".csv", "D:\\out", "开始时间:[2024/02/29]晚于结束时间:[2023/12/01]。", 20240229, 20231201},
        {true, "A,", "CLOSE,", ".csv", "D:\\out", "开始时间:[2024/01/06]晚于结束时间:[2024/01/05]。", 20240106, 20240105},
        {true, "A,", "CLOSE,", ".csv", "D:\\out", "开始时间:[3000/12/31]晚于结束时间:[1970/01/02]。", 30001231, 19700102},
        {true, "A,", "CLOSE,", ".csv", "D:\\out", "", 20231201, 20240229},
        {true, "A,", "CLOSE,", ".csv", "D:\\gone", "保存文件位置:[D:\\gone]不存在。", 20240229, 20231201},
        {true, "X,", "CLOSE,", ".csv", "D:\\out", "板块名称:[X]不存在。", 20240229, 20231201},
        {true, "", "CLOSE,", ".csv", "D:\\out", "请将信息填全！", 20240229, 20231201},
    };
    for (const Case& c : cases) {
        ExportInput in{c.group, c.b, c.a, c.type, c.folder, c.first, c.last};
        EXPECT_EQ(std::string(CheckExportInput(in, look).GetString()), c.want) << c.b << " | " << c.a;
    }
}

TEST(SettingsChecks, APickedBoardHoldingACommaIsRefused) {
    // The board list is comma-terminated with no escape: such a path would stand as two names.
    struct Case { const char *name, *want; } cases[] = {
        {"内地股市\\沪深A股", ""},
        {"内地股市\\甲，乙", ""},  // the full-width comma is an ordinary character
        {"测,试", "板块名称:[测,试]含有英文逗号，不能加入板块列表。"},
        {"内地股市\\测,", "板块名称:[内地股市\\测,]含有英文逗号，不能加入板块列表。"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(CheckPickedBoard(c.name).GetString()), c.want) << c.name;
}

// A stored date of a year past 2038 is this year's date when the clock shows that year.
TEST(SettingsDates, StoredValuesPast2038) {
    struct Case { const char* text; int year; bool taken; int y, m, d; } cases[] = {
        {"2038/01/19", 2038, true, 2038, 1, 19}, {"2039/01/17", 2039, true, 2039, 1, 17},
        {"2100/2/29", 2100, true, 2100, 3, 1},  // no leap year
        {"2101/1/1", 2100, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const CTime got(ParseStoredDate(c.text, c.year, Midnight));
        EXPECT_EQ(got.GetTime() != 0, c.taken) << c.text;
        if (!c.taken) continue;
        EXPECT_EQ(got.GetYear() * 10000 + got.GetMonth() * 100 + got.GetDay(), c.y * 10000 + c.m * 100 + c.d) << c.text;
    }
}
