// The support library's file utilities under Wine, on the real file system.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fw/handle.h"
#include "fw/oleexception.h"
#include "util/file_facts.h"
#include "util/file_list.h"
#include "util/file_ops.h"
#include "util/folder.h"
#include "util/privileged.h"

namespace {
// Writes the exact bytes, nulls included, and empties an older file of the name. The handle is
// unshared and closed at once, so the test can open the file afterwards. A failed ASSERT leaves
// only this helper.
void Put(const std::string& path, const std::string& bytes) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    h.Close();
}

// True for files and folders alike.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> Items(const CStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).str());
    return out;
}

// A fresh folder under the temporary folder, with its trailing backslash.
class UtilFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The counter lives across tests, so each test of one process gets a folder of its own;
        // the process id separates parallel runs.
        static int serial = 0;
        root = std::string(temp) + "qelutil-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++serial) + "\\";
        ASSERT_TRUE(CreateDirectoryPath(root.c_str()));
    }
    // Runs even when an ASSERT ended the test early. The folder itself goes too, which works
    // because root keeps the trailing backslash DeleteFolderTree asks for.
    void TearDown() override { DeleteFolderTree(root.c_str(), true); }
    void Dir(const std::string& rel) { ASSERT_TRUE(CreateDirectoryPath((root + rel).c_str())) << rel; }
    // Three files at the top (two .txt), two folders, a .txt in sub and one in sub\deeper.
    void PutSearchTree() {
        // b is made before A, so a list in alphabetical order is not just the order of creation.
        Put(root + "b.txt", "b");
        Put(root + "A.txt", "a");
        Put(root + "c.log", "c");
        Dir("sub\\deeper\\");
        Dir("Folder2\\");
        Put(root + "sub\\d.txt", "d");
        Put(root + "sub\\deeper\\E.txt", "e");
    }
    std::string root;
};
}  // namespace

TEST_F(UtilFiles, ListsFilesAndFoldersFlatAndRecursively) {
    PutSearchTree();

    CStringList list;
    list.AddTail("stale");
    // The third argument asks for full paths, the fourth for sorting. The result is 2 although
    // "stale" was in the list, so the flat search clears the list first.
    EXPECT_EQ(FindFiles((root + "*.txt").c_str(), list, false, true), 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A.txt", "b.txt"}));
    // The two folders also match "*.*" but are left out, which leaves three files.
    EXPECT_EQ(FindFiles((root + "*.*").c_str(), list, true, true), 3);
    EXPECT_EQ(Items(list), (std::vector<std::string>{root + "A.txt", root + "b.txt", root + "c.log"}));
    EXPECT_EQ(FindFiles((root + "*.txt").c_str(), list, false, false), 2);  // in search order
    EXPECT_EQ(FindFolders((root + "*").c_str(), list, false, true), 2);     // no "." or ".."
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Folder2", "sub"}));
    EXPECT_EQ(FindFolders((root + "*").c_str(), list, true, true), 2);
    EXPECT_EQ(list.GetAt(1).str(), root + "sub");
    EXPECT_EQ(FindFiles((root + "none*").c_str(), list, false, true), 0);

    list.RemoveAll();
    list.AddTail("kept");  // the recursive search adds to what is there
    // Four files match, yet the answer is 5: the result is the length of the whole list, "kept"
    // included, and the sort covers the old entry too. Without full paths, names stay relative to
    // the start folder, as in sub\d.txt.
    EXPECT_EQ(FindFilesRecursive(root.c_str(), "*.txt", list, false, "", true), 5);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A.txt", "b.txt", "kept", "sub\\d.txt", "sub\\deeper\\E.txt"}));
    list.RemoveAll();
    EXPECT_EQ(FindFilesRecursive(root.c_str(), "*.txt", list, true, "", true), 4);
    EXPECT_EQ(list.GetAt(3).str(), root + "sub\\deeper\\E.txt");
}

TEST_F(UtilFiles, FullPathsOfRelativePatternsAreAbsoluteAndResolved) {
    PutSearchTree();
    char cwd[MAX_PATH] = {};
    // The current folder belongs to the whole process, so it is saved here and put back at the
    // end.
    GetCurrentDirectoryA(MAX_PATH, cwd);
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
    // A pattern such as "c:sub\*.txt" has no backslash after the colon, so it starts from the
    // drive's current folder, not from its top.
    const std::string drive = root.substr(0, 2);  // "c:": that drive's current folder is now root
    enum Kind { kFiles, kFolders, kRecursive };
    struct Case {
        Kind kind;
        std::string pattern;  // the folder of a recursive search
        std::vector<std::string> want;
    } cases[] = {
        {kFiles, "sub\\*.txt", {root + "sub\\d.txt"}},
        {kFiles, "*.txt", {root + "A.txt", root + "b.txt"}},
        {kFiles, ".\\sub\\deeper\\*", {root + "sub\\deeper\\E.txt"}},
        {kFiles, "sub\\..\\*.txt", {root + "A.txt", root + "b.txt"}},
        {kFiles, root + "sub\\deeper\\..\\*.txt", {root + "sub\\d.txt"}},
        {kFiles, drive + "sub\\*.txt", {root + "sub\\d.txt"}},
        {kFolders, ".\\*", {root + "Folder2", root + "sub"}},
        {kFolders, "sub\\deeper\\..\\*", {root + "sub\\deeper"}},
        {kRecursive, "sub\\..\\", {root + "A.txt", root + "b.txt", root + "sub\\d.txt", root + "sub\\deeper\\E.txt"}},
        {kRecursive, ".\\sub\\", {root + "sub\\d.txt", root + "sub\\deeper\\E.txt"}},
    };
    for (const Case& c : cases) {
        CStringList list;
        // The recursive search takes the case's pattern as its start folder and looks for a fixed
        // "*.txt" below it.
        int n = c.kind == kFiles     ? FindFiles(c.pattern.c_str(), list, true, true)
                : c.kind == kFolders ? FindFolders(c.pattern.c_str(), list, true, true)
                                     : FindFilesRecursive(c.pattern.c_str(), "*.txt", list, true, "", true);
        // EXPECT, not ASSERT, so a failing case cannot skip the return to the old folder below.
        EXPECT_EQ(n, (int)c.want.size()) << c.pattern;
        EXPECT_EQ(Items(list), c.want) << c.pattern;
    }
    // Windows does not remove a folder that is a process's current one, so TearDown depends on
    // this step.
    SetCurrentDirectoryA(cwd);
}

TEST_F(UtilFiles, DeleteFilesCountsOnlyTheFilesThatWent) {
    Put(root + "a.tmp", "1");
    Put(root + "b.tmp", "2");
    Put(root + "c.tmp", "3");
    Put(root + "keep.txt", "4");
    // Share mode 0 makes the deletion of b.tmp fail. Three files match and two go, so a refused
    // file must neither be counted nor stop the others.
    CHandle held(CreateFileA((root + "b.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DeleteFiles((root + "*.tmp").c_str()), 2);
    // Released here so that TearDown can delete the file.
    held.Close();
    EXPECT_FALSE(Exists(root + "a.tmp"));
    EXPECT_TRUE(Exists(root + "b.tmp"));
    EXPECT_TRUE(Exists(root + "keep.txt"));
    EXPECT_EQ(DeleteFiles((root + "*.none").c_str()), 0);
}

TEST_F(UtilFiles, DeleteFolderTreeNeedsTheTrailingBackslash) {
    Dir("t\\");
    Put(root + "t\\f.txt", "f");
    // Without the trailing backslash the call refuses before it deletes anything, as the file
    // check below shows. The empty path is refused the same way.
    EXPECT_FALSE(DeleteFolderTree((root + "t").c_str(), true));
    EXPECT_FALSE(DeleteFolderTree("", true));
    EXPECT_TRUE(Exists(root + "t\\f.txt"));
}

TEST_F(UtilFiles, DeleteFolderTreeRemovesANestedTreeWithReadOnlyEntries) {
    Dir("t\\a\\b\\");
    Dir("t\\empty\\");
    Put(root + "t\\top.txt", "1");
    Put(root + "t\\a\\mid.txt", "2");
    Put(root + "t\\a\\b\\low.txt", "3");
    // DeleteFile and RemoveDirectory refuse read-only entries on Windows, so the walk has to clear
    // the attribute first. The file deep down, the hidden one at the top and the folder b cover
    // its levels.
    SetFileAttributesA((root + "t\\a\\b\\low.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA((root + "t\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA((root + "t\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY);

    // With false the contents go and the folder itself stays; with true, further down, it goes as
    // well.
    EXPECT_TRUE(DeleteFolderTree((root + "t\\").c_str(), false));
    EXPECT_TRUE(Exists(root + "t"));
    CStringList left;
    // Files and folders are counted separately, since each search reports only its own kind; a sum
    // of 0 means the folder is empty.
    EXPECT_EQ(FindFiles((root + "t\\*").c_str(), left, false, false) + FindFolders((root + "t\\*").c_str(), left, false, false), 0);

    Dir("t\\again\\");
    Put(root + "t\\again\\x", "x");
    EXPECT_TRUE(DeleteFolderTree((root + "t\\\\").c_str(), true));  // the trailing backslashes are trimmed
    EXPECT_FALSE(Exists(root + "t"));
}

TEST_F(UtilFiles, LengthAndExistenceFollowTheFirstMatch) {
    // Find an order where the search reports the folder before the 10-byte file.
    std::string folder, file;
    for (int i = 0; i < 40 && folder.empty(); ++i) {
        std::string d = root + "m" + std::to_string(i) + "d", f = root + "m" + std::to_string(i) + "f";
        CreateDirectoryA(d.c_str(), nullptr);
        Put(f, "0123456789");
        WIN32_FIND_DATAA fd;
        const CFindHandle h(FindFirstFileA((root + "m" + std::to_string(i) + "*").c_str(), &fd));
        ASSERT_TRUE(h.IsValid());
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folder = root + "m" + std::to_string(i) + "*";
    }
    ASSERT_FALSE(folder.empty()) << "the search never listed the folder first";
    EXPECT_EQ(GetFileLength(folder.c_str()), 10u);
    EXPECT_EQ(GetFileLength64(folder.c_str()), 10u);
    EXPECT_FALSE(FileExists(folder.c_str()));
    uint64_t size = 77;
    EXPECT_FALSE(QueryFileSize(folder.c_str(), &size));
    EXPECT_EQ(size, 77u);

    Put(root + "big.bin", std::string(70000, 'x'));
    EXPECT_TRUE(FileExists((root + "big.bin").c_str()));
    EXPECT_TRUE(QueryFileSize((root + "big.bin").c_str(), &size));
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(GetFileLength((root + "none").c_str()), INVALID_FILE_SIZE);
    EXPECT_EQ(GetFileLength64((root + "none").c_str()), 0u);
    EXPECT_FALSE(FileExists((root + "none").c_str()));
}

TEST_F(UtilFiles, SetFileTimeYmdClampsAndReadsBack) {
    std::string f = root + "t.txt";
    Put(f, "t");
    // Dates are written as YYYYMMDD and times as HHMMSS: 123456 is 12:34:56 and 10203 is 01:02:03.
    // When a date is clamped the time of day stays, so 19600101 at 120000 becomes 19700102 at
    // 120000.
    struct Case {
        int date, time, wantDate, wantTime;
    } cases[] = {
        {20240315, 123456, 20240315, 123456},
        {19600101, 120000, 19700102, 120000},  // before the first day
        {0, 0, 19700102, 0},
        {20991231, 10203, 20371230, 10203},    // after the last day
        {20240315, 999999, 20240315, 235959},  // above the last second
        {20371230, 235959, 20371230, 235959},
    };
    for (const Case& c : cases) {
        // Selector 0 sets all three times of the file, which is why the loop reads back 0, 1 and 2
        // and expects the same value from each.
        ASSERT_TRUE(SetFileTimeYmd(f.c_str(), 0, c.date, c.time)) << c.date;
        for (int which = 0; which < 3; ++which) {
            // time starts at -1 because 0 is a valid result; a value never written would otherwise
            // pass as midnight.
            int date = 0, time = -1;
            ASSERT_TRUE(GetFileTimeYmd(f.c_str(), which, &date, &time));
            EXPECT_EQ(date, c.wantDate) << c.date << " which " << which;
            EXPECT_EQ(time, c.wantTime) << c.date << " which " << which;
        }
    }
    int date = 0, time = 0;
    EXPECT_FALSE(GetFileTimeYmd(f.c_str(), 3, &date, &time));
    EXPECT_FALSE(GetFileTimeYmd((root + "none").c_str(), 1, &date, &time));
    EXPECT_FALSE(SetFileTimeYmd((root + "none").c_str(), 0, 20240101, 0));
}

TEST_F(UtilFiles, SetFileTimeYmdRaisesForBadPartsWithoutTouchingTheTimes) {
    std::string f = root + "t.txt";
    Put(f, "t");
    ASSERT_TRUE(SetFileTimeYmd(f.c_str(), 0, 20200202, 20202));
    FILETIME before[3];
    // The three times are kept in full precision, so even a change below one second would be
    // noticed later.
    for (int which = 0; which < 3; ++which) ASSERT_TRUE(GetFileTimeLocal(f.c_str(), which, &before[which]));
    // These values lie within the range that is clamped, apart from time -1, so they get as far as
    // the check of the parts: 126000 is below 235959 but has minute 60. 20230231 passes that
    // check, since 31 is a possible day, and fails only as a date, hence the other code.
    struct Case {
        int date, time;
        long code;
    } cases[] = {
        {20241301, 0, E_FAIL},        // month 13
        {20240001, 0, E_FAIL},        // month 0
        {20240132, 0, E_FAIL},        // day 32
        {20240100, 0, E_FAIL},        // day 0
        {20240101, 126000, E_FAIL},   // minute 60
        {20240101, 120060, E_FAIL},   // second 60
        {20240101, -1, E_FAIL},
        {20230231, 0, E_INVALIDARG},  // no such day
    };
    for (const Case& c : cases) {
        // Starts at 0, so a call that raises nothing fails the comparison too.
        long code = 0;
        try {
            SetFileTimeYmd(f.c_str(), 0, c.date, c.time);
        } catch (const COleException& e) {
            code = e.m_sc;
        }
        EXPECT_EQ(code, c.code) << c.date << " " << c.time;
        // Closed again: an unshared open succeeds.
        CHandle h(CreateFileA(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "left open by " << c.date;
        h.Close();
    }
    // The opens above wrote nothing, so any difference here would come from a rejected call.
    for (int which = 0; which < 3; ++which) {
        FILETIME now;
        ASSERT_TRUE(GetFileTimeLocal(f.c_str(), which, &now));
        EXPECT_EQ(CompareFileTime(&now, &before[which]), 0) << which;
    }
}

namespace {
// Central European time: UTC+1, summer time UTC+2 from the last Sunday of March to that of October.
bool InBerlinsZone() {
    TIME_ZONE_INFORMATION tz;
    // Bias is the number of minutes to add to local time to get UTC, so UTC+1 is -60, and summer
    // time adds another -60. The months of the two changes tell this zone from others with the
    // same offsets.
    return GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID && tz.Bias == -60 && tz.DaylightBias == -60 &&
           tz.DaylightDate.wMonth == 3 && tz.StandardDate.wMonth == 10;
}

// Formats the time as stored, with no zone applied and fractions of a second dropped. A value that
// cannot be converted gives "?", which matches no expected text.
std::string UtcText(const FILETIME& t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&t, &st)) return "?";
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return text;
}
}  // namespace

// Wine takes the zone from the Linux side's TZ when the process starts: e2e/test_file_times.py runs
// this case under TZ=Europe/Berlin, whatever the season of the day it runs on.
TEST_F(UtilFiles, FileTimesUseTheOffsetOfTheirOwnDate) {
    if (!InBerlinsZone()) GTEST_SKIP() << "needs TZ=Europe/Berlin (run by e2e/test_file_times.py)";
    std::string f = root + "t.txt";
    Put(f, "t");
    // Around the change in March, 15959 is 01:59:59 at UTC+1, so 00:59:59 UTC, and 30000 is
    // 03:00:00 at UTC+2, so 01:00:00 UTC: one second later, though the local clock jumped an hour.
    struct Case {
        int date, time;
        const char* utc;
    } cases[] = {
        {20240115, 120000, "2024-01-15 11:00:00"},  // winter time
        {20240715, 120000, "2024-07-15 10:00:00"},  // summer time
        {20240331, 15959, "2024-03-31 00:59:59"},   // the last second before the clocks go forward
        {20240331, 30000, "2024-03-31 01:00:00"},   // the first after
        {20241027, 30000, "2024-10-27 02:00:00"},   // an hour after they went back
        {19700102, 0, "1970-01-01 23:00:00"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetFileTimeYmd(f.c_str(), 0, c.date, c.time)) << c.date;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // The raw UTC values come straight from the system, so an error made equally in setting
        // and reading back cannot cancel out here.
        ASSERT_TRUE(GetFileAttributesExA(f.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(UtcText(data.ftLastWriteTime), c.utc) << c.date << " " << c.time;
        EXPECT_EQ(UtcText(data.ftCreationTime), c.utc) << c.date << " " << c.time;
        int date = 0, time = -1;
        ASSERT_TRUE(GetFileTimeYmd(f.c_str(), 1, &date, &time));
        EXPECT_EQ(date, c.date) << c.utc;
        EXPECT_EQ(time, c.time) << c.utc;
    }
}

TEST_F(UtilFiles, LocalFileTimeIsTheStoredTimeShiftedByTheZonesBias) {
    std::string f = root + "t.txt";
    Put(f, "t");
    // 2024-01-15 12:34:56 UTC in 100-ns steps since 1601, worked out apart from any system call.
    const ULONGLONG kUtc = 133497956960000000ull;
    // FILETIME holds the low half first; the cast cuts off the upper 32 bits.
    FILETIME stored = {(DWORD)kUtc, (DWORD)(kUtc >> 32)};
    CHandle h(CreateFileA(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The null arguments leave creation and access time alone, so only the last write time carries
    // the known value.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stored));
    h.Close();
    // The system's local form applies the zone's bias in effect now (minutes, UTC = local + bias).
    TIME_ZONE_INFORMATION tz;
    const DWORD zone = GetTimeZoneInformation(&tz);
    // A zone without summer time reports neither state, and then the plain Bias counts alone.
    const LONG bias = tz.Bias + (zone == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : zone == TIME_ZONE_ID_STANDARD ? tz.StandardBias : 0);
    // With bias -60 the product is -36000000000, and subtracting it as unsigned wraps round to an
    // addition: 12:34:56 becomes 13:34:56. While summer time is in effect the bias is -120 and the
    // same January time becomes 14:34:56, since today's offset counts and not that of the date.
    const ULONGLONG want = kUtc - (ULONGLONG)((LONGLONG)bias * 60 * 10000000);
    FILETIME got;
    // Selector 1 is the last write time, the only one set above.
    ASSERT_TRUE(GetFileTimeLocal(f.c_str(), 1, &got));
    EXPECT_EQ(((ULONGLONG)got.dwHighDateTime << 32) | got.dwLowDateTime, want) << "bias " << bias;
    EXPECT_FALSE(GetFileTimeLocal(f.c_str(), -1, &got));
}

TEST_F(UtilFiles, ReadOnlyBitIsSetAndCleared) {
    std::string f = root + "r.txt";
    Put(f, "r");
    // The hidden bit is set first to show that the two calls change the read-only bit and leave
    // this one as it was.
    SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_NE(SetReadOnly(f.c_str()), 0);
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;  // the archive bit may come and go
    EXPECT_EQ(GetFileAttributesA(f.c_str()) & kept, kept);
    EXPECT_NE(ClearReadOnly(f.c_str()), 0);
    EXPECT_EQ(GetFileAttributesA(f.c_str()) & kept, (DWORD)FILE_ATTRIBUTE_HIDDEN);
    // A missing file answers -1, which is also non-zero, so a caller cannot take every non-zero
    // answer as success.
    EXPECT_EQ(SetReadOnly((root + "none").c_str()), -1);
    EXPECT_EQ(ClearReadOnly((root + "none").c_str()), -1);
}

TEST_F(UtilFiles, CreatesTheFoldersOfAFilePath) {
    // Only the part before the last backslash is made, so the file itself must not appear, neither
    // as a file nor as a folder.
    EXPECT_TRUE(CreateFileFolder((root + "a\\b\\f.txt").c_str()));
    EXPECT_TRUE(Exists(root + "a\\b"));
    EXPECT_FALSE(Exists(root + "a\\b\\f.txt"));
    EXPECT_FALSE(CreateFileFolder("f.txt"));
    EXPECT_FALSE(CreateFileFolder("\\f.txt"));  // the backslash at position 0
    // A file where a folder level is needed makes the call fail.
    Put(root + "file", "x");
    EXPECT_FALSE(CreateFileFolder((root + "file\\f.txt").c_str()));
}

// "\\?\" has the shape of a network prefix whose server level is "?": that level must be taken over
// untested and uncreated, and every level after it made as usual.
TEST_F(UtilFiles, NetworkPrefixServerLevelIsNeitherTestedNorCreated) {
    const std::string prefixed = "\\\\?\\" + root + "net\\a";
    EXPECT_TRUE(CreateDirectoryPath(prefixed.c_str()));
    EXPECT_TRUE(Exists(root + "net\\a"));
    EXPECT_TRUE(FolderExists((prefixed + "\\").c_str()));
    EXPECT_TRUE(CreateDirectoryPath((prefixed + "\\").c_str()));  // there already
    Put(root + "file", "x");
    // Below the prefix the usual rule holds: a file in the way stops the creation, and nothing is
    // made beneath it.
    EXPECT_FALSE(CreateDirectoryPath(("\\\\?\\" + root + "file\\b\\").c_str()));
    EXPECT_FALSE(Exists(root + "file\\b"));
}

// 0x95 0x5C is one double-byte character: a path that ends in it has no trailing backslash yet.
TEST_F(UtilFiles, ALastLevelEndingInTrailByte5CIsStillMade) {
    if (GetACP() != 936) GTEST_SKIP() << "needs the ANSI code page 936 of the project's prefix, has " << GetACP();
    const std::string name = "\x95\x5c";
    EXPECT_TRUE(CreateDirectoryPath((root + name + "\\sub").c_str()));
    EXPECT_TRUE(Exists(root + name + "\\sub"));
    CStringList folders;
    // Exactly one folder at the top shows that the name was not split at its second byte.
    EXPECT_EQ(FindFolders((root + "*").c_str(), folders, false, false), 1);
    EXPECT_TRUE(CreateDirectoryPath((root + "x" + name).c_str()));  // the last level still gets made
    EXPECT_TRUE(Exists(root + "x" + name));
    EXPECT_TRUE(FolderExists((root + "x" + name).c_str()));
}

TEST_F(UtilFiles, ReadsAWholeFileOrLeavesTheArray) {
    // The length is given because the data holds a null byte, where a plain literal would end
    // after "a".
    std::string bytes("a\0b\r\n\xff", 6);
    Put(root + "w.bin", bytes);
    CByteArray data;
    // The old byte must be replaced, not added to: the array has to equal the six bytes of the
    // file.
    data.Add(9);
    ASSERT_TRUE(ReadWholeFile((root + "w.bin").c_str(), data));
    EXPECT_EQ(std::string((const char*)data.GetData(), (size_t)data.GetSize()), bytes);
    EXPECT_FALSE(ReadWholeFile((root + "none").c_str(), data));
    // The failed read before this leaves the earlier six bytes in place, so a caller must go by
    // the answer and not by the array's size.
    EXPECT_EQ(data.GetSize(), 6);
    Put(root + "empty", "");
    // An empty file is a success that empties the array, unlike a missing one.
    ASSERT_TRUE(ReadWholeFile((root + "empty").c_str(), data));
    EXPECT_EQ(data.GetSize(), 0);
}

TEST_F(UtilFiles, MoveFileReplaceKeepsTheTargetWhenTheMoveFails) {
    Put(root + "src", "new");
    Put(root + "dst", "old");
    CByteArray data;
    EXPECT_TRUE(MoveFileReplace((root + "src").c_str(), (root + "dst").c_str()));
    EXPECT_FALSE(Exists(root + "src"));
    ASSERT_TRUE(ReadWholeFile((root + "dst").c_str(), data));
    EXPECT_EQ(std::string((const char*)data.GetData(), 3), "new");

    // With no source the old target must survive, so it may not be given up before the move has
    // worked.
    EXPECT_FALSE(MoveFileReplace((root + "missing").c_str(), (root + "dst").c_str()));
    EXPECT_TRUE(Exists(root + "dst"));
    MoveFileReplace((root + "dst").c_str(), (root + "dst").c_str());  // onto itself: whatever it answers, the file stays
    EXPECT_TRUE(Exists(root + "dst"));

    Put(root + "other", "o");
    EXPECT_TRUE(MoveFileReplace((root + "other").c_str(), (root + "fresh").c_str()));  // no target yet
    EXPECT_TRUE(Exists(root + "fresh"));
    Dir("folder\\");
    // A folder is not replaced by a file; the source stays under its old name.
    EXPECT_FALSE(MoveFileReplace((root + "fresh").c_str(), (root + "folder").c_str()));
    EXPECT_TRUE(Exists(root + "fresh"));
}

TEST_F(UtilFiles, BackupOpenTakesFilesAndFoldersUnshared) {
    Put(root + "b.txt", "b");
    Dir("folder\\");
    for (bool write : {false, true}) {
        CHandle h(OpenWithBackupPrivilege((root + "b.txt").c_str(), write));
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << write;
        CHandle second(CreateFileA((root + "b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "the file was opened shared";
        second.Close();
        DWORD written = 0;
        EXPECT_EQ(WriteFile(h, "x", 1, &written, nullptr) != FALSE, write);
        h.Close();
        h = OpenWithBackupPrivilege((root + "folder").c_str(), write);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "a folder opens with backup semantics";
        h.Close();
    }
    EXPECT_FALSE(OpenWithBackupPrivilege((root + "none").c_str(), false).IsValid());
}

namespace {
// Makes folder a junction to target with the system's reparse call; the error when it cannot.
DWORD MakeJunction(const std::string& folder, const std::string& target) {
    std::wstring sub = L"\\??\\", print;
    for (char c : target) print += (wchar_t)(unsigned char)c;
    sub += print;
    std::vector<BYTE> buf(16384);
    auto* hdr = (DWORD*)buf.data();
    hdr[0] = IO_REPARSE_TAG_MOUNT_POINT;
    WORD* w = (WORD*)(buf.data() + 4);
    WORD subBytes = (WORD)(sub.size() * 2), printBytes = (WORD)(print.size() * 2);
    WORD dataLen = (WORD)(8 + subBytes + 2 + printBytes + 2);
    w[0] = dataLen;
    w[1] = 0;
    w[2] = 0;                     // substitute offset
    w[3] = subBytes;
    w[4] = (WORD)(subBytes + 2);  // print name offset
    w[5] = printBytes;
    std::memcpy(buf.data() + 16, sub.c_str(), subBytes + 2);
    std::memcpy(buf.data() + 16 + subBytes + 2, print.c_str(), printBytes + 2);
    CHandle h = OpenWithBackupPrivilege(folder.c_str(), true);
    if (!h.IsValid()) return GetLastError();
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), 8 + dataLen, nullptr, 0, &got, nullptr);
    DWORD err = ok ? 0 : GetLastError();
    h.Close();
    return err;
}
}  // namespace

TEST_F(UtilFiles, JunctionResolvesWithItsTail) {
    Dir("target\\sub\\");
    Put(root + "target\\sub\\f.txt", "f");
    Dir("holder\\j\\");
    DWORD err = MakeJunction(root + "holder\\j", root + "target");
    if (err) GTEST_SKIP() << "Wine lacks junctions here: FSCTL_SET_REPARSE_POINT fails with error " << err
                            << "; the walk, the buffer limit and the tree deletion across a junction go untested";
    DWORD attrs = GetFileAttributesA((root + "holder\\j").c_str());
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this Wine accepts the reparse call but does not report the junction's reparse attribute";

    char out[MAX_PATH];
    // The junction's part of the path is replaced by its target and the rest is kept. A result
    // that is a folder ends in a backslash, one that is a file does not.
    GetJunctionTarget((root + "holder\\j\\sub\\f.txt").c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), root + "target\\sub\\f.txt");
    GetJunctionTarget((root + "holder\\j").c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), root + "target\\");
    GetJunctionTarget((root + "holder\\j\\sub").c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), root + "target\\sub\\");

    std::string want = root + "target\\sub\\f.txt";
    // The eight extra bytes stay '#' unless something is written past the size passed in.
    std::vector<char> small(want.size() + 8, '#');
    GetJunctionTarget((root + "holder\\j\\sub\\f.txt").c_str(), small.data(), want.size());  // one byte short
    // A path that does not fit leaves an empty string, not a cut path. One byte more, for the
    // null, is enough for the whole of it.
    EXPECT_EQ(small[0], 0);
    for (size_t i = want.size(); i < small.size(); ++i) ASSERT_EQ(small[i], '#') << "written past the buffer";
    GetJunctionTarget((root + "holder\\j\\sub\\f.txt").c_str(), small.data(), want.size() + 1);
    EXPECT_EQ(std::string(small.data()), want);

    // Deleting a tree that holds the junction unlinks it and keeps what it points to.
    EXPECT_TRUE(DeleteFolderTree((root + "holder\\").c_str(), true));
    EXPECT_FALSE(Exists(root + "holder"));
    EXPECT_TRUE(Exists(root + "target\\sub\\f.txt"));
}

TEST_F(UtilFiles, NoJunctionGivesAnEmptyTarget) {
    Dir("plain\\sub\\");
    Put(root + "plain\\sub\\f.txt", "f");
    // The old text shows that the buffer is emptied when there is no junction, instead of being
    // left as it was; it is put back before the second call for the same reason.
    char out[MAX_PATH] = "junk";
    GetJunctionTarget((root + "plain\\sub\\f.txt").c_str(), out, sizeof out);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    GetJunctionTarget((root + "missing\\f.txt").c_str(), out, sizeof out);
    EXPECT_STREQ(out, "");
}

// A folder linked from Linux (Wine lacks junctions but shows such a link as a folder that is a reparse
// point): deleting a tree never enters it, so what it leads to stays. e2e/test_linked_folder.py makes the
// tree and runs this case with QEL_LINKED_TREE (the tree, with its backslash) and QEL_LINKED_TARGET
// (a file the link leads to).
TEST(UtilFolderTree, DeleteFolderTreeNeverEntersALinkedFolder) {
    const char* tree = std::getenv("QEL_LINKED_TREE");
    const char* target = std::getenv("QEL_LINKED_TARGET");
    if (!tree || !target) GTEST_SKIP() << "needs a tree with a folder linked from Linux (run by e2e/test_linked_folder.py)";
    // The tree path ends in a backslash, so the name is appended directly.
    const std::string link = std::string(tree) + "link";
    const DWORD attrs = GetFileAttributesA(link.c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << link;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) GTEST_SKIP() << "this Wine shows a linked folder as a plain folder";
    // Proves that the link really leads to the files. With a dead link the last check would hold
    // whatever the deletion did.
    ASSERT_TRUE(Exists(std::string(tree) + "link\\kept.txt"));
    // Wine cannot unlink such a link (RemoveDirectory follows it: ERROR_DIR_NOT_EMPTY), so the tree may
    // stay and the answer be false; what counts is that the walk never went through the link.
    const bool deleted = DeleteFolderTree(tree, true);
    EXPECT_TRUE(Exists(target)) << "entered the link and deleted what it leads to (answer " << deleted << ")";
}
