// Saves of several keys as one change of an INI file, under Wine on the real file system: the bytes
// are the platform's writer's own, a save that cannot finish leaves the file as it was, and a read
// finds the file that is on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "fw/handle.h"
#include "fw/profile.h"

namespace {
const char kSection[] = "DEFAULTBOARD";
const char* const kKeys[] = {"BeginDate", "EndDate", "DefaultBoards", "DefaultArgs", "DefaultFilePath"};
const int kCount = 5;

void Put(const std::string& path, const std::string& bytes) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.IsValid()) << path;
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
}

// The file's bytes; "(none)" when there is no file.
std::string Get(const std::string& path) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsValid()) return "(none)";
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(h, &bytes[0], (DWORD)bytes.size(), &got, nullptr);
    return bytes.substr(0, got);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder of this test's own under the temporary folder, and a lock name of this process's own.
struct ProfileFolder : ::testing::Test {
    std::string dir, file, temp, lock;
    void SetUp() override {
        char base[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, base);
        const std::string id = std::to_string(GetCurrentProcessId()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = std::string(base) + "qelprofile-" + id;
        CreateDirectoryA(dir.c_str(), nullptr);
        file = dir + "\\OutPutCfg.ini";
        temp = file + ".tmp";
        lock = "Global\\qeltest-profile-" + id;
    }
    void TearDown() override {
        for (const std::string& p : {file, temp, dir + "\\reference.ini"}) {
            SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(p.c_str());
        }
        RemoveDirectoryA(temp.c_str());
        RemoveDirectoryA(dir.c_str());
    }
    bool Save(const CString* values) { return WriteProfileKeys(lock.c_str(), file.c_str(), kSection, kKeys, values, kCount); }
    // What the platform's writer makes of the start, key by key in place: the bytes a save must leave.
    std::string Reference(const char* start, const CString* values) {
        const std::string ref = dir + "\\reference.ini";
        DeleteFileA(ref.c_str());
        if (start) Put(ref, start);
        for (int i = 0; i < kCount; ++i) WriteProfileString(ref.c_str(), kSection, kKeys[i], values[i]);
        return Get(ref);
    }
};

const char kPrevious[] =
    "[DEFAULTBOARD]\r\nBeginDate=2020/01/01\r\nEndDate=2020/02/01\r\nDefaultBoards=A,\r\nDefaultArgs=CLOSE,\r\n"
    "DefaultFilePath=c:\\out\r\n";
}  // namespace

TEST_F(ProfileFolder, ASaveLeavesThePlatformWritersBytes) {
    const CString ordinary[kCount] = {"2024/01/02", "2024/06/28", "内地股市\\沪深A股,", "MACD(12,26,9),", "Z:\\tmp\\出"};
    // A value the writer does not store as given: the key keeps what it held, the others change.
    const CString oneFails[kCount] = {"2024/01/02", "2024/06/28", "a,\nb,", "OPEN,", "d:\\"};
    const CString longOne[kCount] = {"2024/01/02", "2024/06/28", CString(std::string(40000, 'x').c_str()), "OPEN,", "d:\\"};
    struct Case { const char* what; const char* start; const CString* values; } cases[] = {
        {"no file yet", nullptr, ordinary},
        {"a previous save", kPrevious, ordinary},
        {"other sections, a comment, keys in another order, blanks at the equals sign",
         "; kept\r\n[OTHER]\r\nx=1\r\n\r\n[DEFAULTBOARD]\r\nDefaultArgs = OPEN,\r\nExtra=keep\r\nBeginDate=2020/01/01\r\n",
         ordinary},
        {"line feeds only, no line end at the end", "[DEFAULTBOARD]\nDefaultBoards=B,", ordinary},
        {"a value that does not read back", kPrevious, oneFails},
        {"a value too long for the writer", kPrevious, longOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = Reference(c.start, c.values);
        DeleteFileA(file.c_str());
        if (c.start) Put(file, c.start);
        EXPECT_TRUE(Save(c.values));
        EXPECT_TRUE(Get(file) == want) << "got:\n" << Get(file).substr(0, 400) << "\nwant:\n" << want.substr(0, 400);
        EXPECT_FALSE(Exists(temp)) << "the copy stays beside the file";
        CString back[kCount];
        EXPECT_TRUE(ReadProfileKeys(lock.c_str(), file.c_str(), kSection, kKeys, back, kCount));
        for (int i = 0; i < kCount; ++i)
            EXPECT_STREQ(back[i], ReadProfileString((dir + "\\reference.ini").c_str(), kSection, kKeys[i])) << kKeys[i];
    }
}

// Whatever stops a save, the file is the old one, whole, and no copy is left beside it.
TEST_F(ProfileFolder, ASaveThatCannotFinishLeavesTheOldFile) {
    const CString values[kCount] = {"2024/01/02", "2024/06/28", "B,", "OPEN,", "d:\\"};
    CHandle held, name;
    struct Case { const char* what; std::function<void()> before, after; } cases[] = {
        {"the file is read-only", [&] { SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY); },
         [&] { SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL); }},
        {"another program holds the file, sharing no deletion",
         [&] {
             held.Attach(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
             ASSERT_TRUE(held.IsValid());
         },
         [&] { held.Close(); }},
        {"a folder stands where the copy goes", [&] { CreateDirectoryA(temp.c_str(), nullptr); },
         [&] { RemoveDirectoryA(temp.c_str()); }},
        {"the lock's name is another kind of object",
         [&] { name.Attach(CreateEventA(nullptr, TRUE, FALSE, lock.c_str())); }, [&] { name.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(file, kPrevious);
        c.before();
        EXPECT_FALSE(Save(values));
        const std::string after = Get(file);
        c.after();
        EXPECT_EQ(after, kPrevious);
        EXPECT_FALSE(Exists(temp)) << "left beside the file";
    }
}

// A save killed after its copy was made leaves the copy; the next save writes over it.
TEST_F(ProfileFolder, WhatAKilledSaveLeftIsWrittenOver) {
    const CString values[kCount] = {"2024/01/02", "2024/06/28", "B,", "OPEN,", "d:\\"};
    Put(file, kPrevious);
    Put(temp, "[DEFAULTBOARD]\r\nDefaultArgs=torn");
    const std::string want = Reference(kPrevious, values);
    EXPECT_TRUE(Save(values));
    EXPECT_EQ(Get(file), want);
    EXPECT_FALSE(Exists(temp));
}

// A process that ended while it held the lock does not stop the saves after it.
TEST_F(ProfileFolder, ALockLeftByAnEndedHolderIsTaken) {
    struct Holder {
        static DWORD WINAPI Take(void* name) {
            HANDLE h = CreateMutexA(nullptr, FALSE, (const char*)name);
            WaitForSingleObject(h, INFINITE);
            return 0;  // ends holding it; the handle stays open, as a killed process's goes
        }
    };
    CHandle thread(CreateThread(nullptr, 0, Holder::Take, (void*)lock.c_str(), 0, nullptr));
    ASSERT_TRUE(thread.IsValid());
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    const CString values[kCount] = {"2024/01/02", "2024/06/28", "B,", "OPEN,", "d:\\"};
    EXPECT_TRUE(Save(values));
    EXPECT_EQ(Get(file), Reference(nullptr, values));
}

// The platform keeps what it read of a file and takes it as current while the file, seconds old, keeps
// its write time; another host's save can replace the file with one of the same write time (a copy keeps
// its source's). A read takes the file on disk.
TEST_F(ProfileFolder, AReadFindsTheFileThatReplacedTheOneReadBefore) {
    const FILETIME old = {0x69050000u, 0x01D5C036u};  // 2020-01-01 00:00 UTC
    auto putOld = [&](const std::string& path, const char* bytes) {
        Put(path, bytes);
        CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
    };
    putOld(file, kPrevious);
    CString first[kCount], second[kCount];
    ASSERT_TRUE(ReadProfileKeys(lock.c_str(), file.c_str(), kSection, kKeys, first, kCount));
    ASSERT_STREQ(first[2], "A,");
    const std::string other = dir + "\\reference.ini";
    putOld(other, "[DEFAULTBOARD]\r\nBeginDate=2021/01/01\r\nEndDate=2021/02/01\r\nDefaultBoards=C,\r\n");
    ASSERT_TRUE(MoveFileExA(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(ReadProfileKeys(lock.c_str(), file.c_str(), kSection, kKeys, second, kCount));
    EXPECT_STREQ(second[0], "2021/01/01");
    EXPECT_STREQ(second[2], "C,");
    EXPECT_STREQ(second[3], "") << "a key the new file lacks";
}
