// The export file on the real file system: another file of either of its names is left alone, nobody
// else may open it while the run writes, it has its final name only once closed, and a file that never
// opened takes no writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/export_file.h"
#include "export/export_format.h"
#include "fw/block_writer.h"
#include "fw/handle.h"

namespace {
// GetTempPathA returns a path that ends in a backslash, so name is appended as it is. A folder
// level inside name is not created: "qel-no-such-folder\\x.txt" names a file whose parent is
// missing.
std::string TempPath(const char* name) {
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

std::string Slurp(const std::string& path) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(h, &out[0], (DWORD)out.size(), &got, nullptr);
    h.Close();
    out.resize(got);
    return out;
}

void Put(const std::string& path, const std::string& text) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr);
}

// An empty folder of the test's own in the temporary folder, removed with what is in it.
struct Folder {
    explicit Folder(const char* name) : path(TempPath(name) + "-" + std::to_string(GetCurrentProcessId()) + "\\") {
        Clear();
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~Folder() {
        Clear();
        RemoveDirectoryA(path.c_str());
    }
    // The names in it, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        WIN32_FIND_DATAA fd;
        const CFindHandle h(FindFirstFileA((path + "*").c_str(), &fd));
        if (!h.IsValid()) return out;
        do {
            const std::string name = fd.cFileName;
            if (name != "." && name != "..") out.push_back(name);
        } while (FindNextFileA(h, &fd));
        std::sort(out.begin(), out.end());
        return out;
    }
    void Clear() const {
        for (const std::string& name : Names()) {
            if (!DeleteFileA((path + name).c_str())) RemoveDirectoryA((path + name).c_str());
        }
    }
    std::string path;
};

typedef std::vector<std::string> Names;
const std::string kPart = exportformat::kTemporarySuffix;

bool FlushFails(HANDLE) { return false; }

const BlockWriterCalls& Calls(bool bThread) { return bThread ? SystemBlockWriterCalls() : InLineBlockWriterCalls(); }
}  // namespace

TEST(ExportFileOnDisk, LeavesAnOtherFileOfTheNameAloneAndSharesItsOwnWithNobody) {
    const std::string path = TempPath("qel-export-file-test.csv");
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "another run's file\r\n", 20, &written, nullptr);
    h.Close();
    {
        CExportFile taken;
        EXPECT_EQ(taken.Create(path.c_str()), CreateResult::kNameTaken);
    }
    EXPECT_EQ(Slurp(path), "another run's file\r\n");
    DeleteFileA(path.c_str());

    CExportFile file;
    ASSERT_EQ(file.Create(path.c_str()), CreateResult::kCreated);
    for (DWORD access : {(DWORD)GENERIC_READ, (DWORD)GENERIC_WRITE}) {
        CHandle other(CreateFileA(file.Path(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << access;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << access;
        other.Close();
    }
    EXPECT_TRUE(file.Write("a,1\r\n", 5));
    EXPECT_TRUE(file.Write("b,2\r\n", 5));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Failed());
    EXPECT_EQ(Slurp(path), "a,1\r\nb,2\r\n");
    DeleteFileA(path.c_str());
}

TEST(ExportFileOnDisk, AFileThatNeverOpenedTakesNoWrites) {
    const std::string path = TempPath("qel-no-such-folder\\x.txt");
    CExportFile file;
    EXPECT_EQ(file.Create(path.c_str()), CreateResult::kFailed);
    EXPECT_TRUE(file.Failed());
    EXPECT_FALSE(file.Write("a\r\n", 3));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(Slurp(path), "<none>");
}

TEST(ExportFileOnDisk, AWriterOnAThreadOfItsOwnLeavesWhatWritingInLineLeaves) {
    const std::string path = TempPath("qel-export-writer-test.csv");
    std::string expected;
    for (bool bThread : {false, true}) {
        DeleteFileA(path.c_str());
        CExportFile file;
        ASSERT_EQ(file.Create(path.c_str()), CreateResult::kCreated);
        {
            std::vector<std::string> blocks(50);  // each untouched until the next Write: kept to the end
            CBlockWriter writer(CExportFile::WriteBlock, &file, Calls(bThread));
            expected.clear();
            for (int k = 0; k < 50; ++k) {  // blocks of every length up to a few lines, and none
                for (int line = 0; line < k % 4; ++line) blocks[k] += "r" + std::to_string(k) + "," + std::to_string(line) + "\r\n";
                expected += blocks[k];
                EXPECT_TRUE(writer.Write(blocks[k].data(), blocks[k].size())) << bThread << k;
            }
            EXPECT_TRUE(writer.Settle()) << bThread;
        }
        EXPECT_TRUE(file.Close()) << bThread;
        EXPECT_EQ(Slurp(path), expected) << bThread;
    }
    DeleteFileA(path.c_str());

    for (bool bThread : {false, true}) {  // a failed block is told, and nothing after it is written
        CExportFile never;
        EXPECT_EQ(never.Create(TempPath("qel-no-such-folder\\y.txt").c_str()), CreateResult::kFailed);
        CBlockWriter writer(CExportFile::WriteBlock, &never, Calls(bThread));
        const bool first = writer.Write("a\r\n", 3);  // taken by a thread, failed in line
        EXPECT_EQ(first, bThread);
        EXPECT_FALSE(writer.Write("b\r\n", 3)) << bThread;
        EXPECT_FALSE(writer.Settle()) << bThread;
    }
}

TEST(ExportFileOnDisk, IsUnderItsTemporaryNameUntilClosedAndThenUnderItsFinalName) {
    Folder dir("qel-export-names");
    const std::string path = dir.path + "a.csv";
    CExportFile file;
    ASSERT_EQ(file.Create(path.c_str()), CreateResult::kCreated);
    EXPECT_EQ(std::string(file.Path()), path + kPart);
    EXPECT_TRUE(file.Write("h\r\n", 3));
    EXPECT_EQ(dir.Names(), (Names{"a.csv" + kPart}));  // a run that never ends leaves nothing that looks finished
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(std::string(file.Path()), path);
    EXPECT_EQ(dir.Names(), (Names{"a.csv"}));
    EXPECT_EQ(Slurp(path), "h\r\n");
}

TEST(ExportFileOnDisk, ANameTakenInEitherFormIsLeftAloneAndLeavesNothingBeside) {
    struct Case { const char* name; std::string other; bool folder; };
    const Case cases[] = {
        {"another run's file", "a.csv", false},
        {"a killed run's temporary", "a.csv" + kPart, false},
        {"a folder of the final name", "a.csv", true},
    };
    for (const Case& c : cases) {
        Folder dir("qel-export-taken");
        const std::string other = dir.path + c.other;
        if (c.folder) CreateDirectoryA(other.c_str(), nullptr);
        else Put(other, "another run's\r\n");
        CExportFile file;
        EXPECT_EQ(file.Create((dir.path + "a.csv").c_str()), CreateResult::kNameTaken) << c.name;
        EXPECT_EQ(dir.Names(), (Names{c.other})) << c.name;
        if (!c.folder) {
            EXPECT_EQ(Slurp(other), "another run's\r\n") << c.name;
        }
        EXPECT_FALSE(file.Close()) << c.name;
        EXPECT_EQ(dir.Names(), (Names{c.other})) << c.name;
    }
}

TEST(ExportFileOnDisk, AFailedFlushOrAFinalNameTakenMeanwhileFailsTheClose) {
    {  // the flush fails: every byte written stays, under the final name, and the run is told
        Folder dir("qel-export-flush");
        const std::string path = dir.path + "a.csv";
        const ExportFileCalls failing = {FlushFails};
        CExportFile file(failing);
        ASSERT_EQ(file.Create(path.c_str()), CreateResult::kCreated);
        EXPECT_TRUE(file.Write("a,1\r\n", 5));
        EXPECT_FALSE(file.Close());
        EXPECT_TRUE(file.Failed());
        EXPECT_EQ(dir.Names(), (Names{"a.csv"}));
        EXPECT_EQ(Slurp(path), "a,1\r\n");
    }
    {  // another program made a file of the final name while the run wrote: it is never replaced
        Folder dir("qel-export-late");
        const std::string path = dir.path + "a.csv";
        CExportFile file;
        ASSERT_EQ(file.Create(path.c_str()), CreateResult::kCreated);
        EXPECT_TRUE(file.Write("a,1\r\n", 5));
        Put(path, "not the run's\r\n");
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(std::string(file.Path()), path + kPart);  // where the rows are
        EXPECT_EQ(dir.Names(), (Names{"a.csv", "a.csv" + kPart}));
        EXPECT_EQ(Slurp(path), "not the run's\r\n");
        EXPECT_EQ(Slurp(path + kPart), "a,1\r\n");
    }
}
