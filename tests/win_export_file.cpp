// The export file on the real file system: an old file is emptied, nobody else may open it
// while the run writes, and a file that never opened takes no writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fw/handle.h"
#include "export/export_file.h"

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
    // This open shares reading only, so it fails while another handle still holds write access. A
    // Slurp after Close therefore also shows that the export handle is gone.
    CHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    // One read of at most 4096 bytes has to cover the whole file; the longest content compared
    // here, from the 50 blocks, is 498 bytes.
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(h, &out[0], (DWORD)out.size(), &got, nullptr);
    h.Close();
    out.resize(got);
    return out;
}
}  // namespace

TEST(ExportFileOnDisk, LeavesAnOtherFileOfTheNameAloneAndSharesItsOwnWithNobody) {
    const std::string path = TempPath("qel-export-file-test.csv");
    CHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 20 is the 18 characters of text plus CR and LF, without the terminating null.
    WriteFile(h, "another run's file\r\n", 20, &written, nullptr);
    h.Close();
    {
        CExportFile taken;
        EXPECT_FALSE(taken.Create(path.c_str()));
        EXPECT_TRUE(taken.NameTaken());
    }
    EXPECT_EQ(Slurp(path), "another run's file\r\n");
    DeleteFileA(path.c_str());

    CExportFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    // The second open shares everything, so a refusal can only come from the share mode of the
    // export file's own handle.
    for (DWORD access : {(DWORD)GENERIC_READ, (DWORD)GENERIC_WRITE}) {
        CHandle other(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    EXPECT_FALSE(file.Create(path.c_str()));
    EXPECT_FALSE(file.NameTaken());
    EXPECT_TRUE(file.Failed());
    EXPECT_FALSE(file.Write("a\r\n", 3));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(Slurp(path), "<none>");
}

TEST(ExportFileOnDisk, AWriterOnAThreadOfItsOwnLeavesWhatWritingInLineLeaves) {
    const std::string path = TempPath("qel-export-writer-test.csv");
    std::string expected;
    for (bool bThread : {false, true}) {
        // Create refuses a name that exists, so the file of the first pass must go before the
        // second.
        DeleteFileA(path.c_str());
        CExportFile file;
        ASSERT_TRUE(file.Create(path.c_str()));
        {
            // Declared before the writer, so destroyed after it: a writer thread never outlives
            // the bytes it was given by pointer.
            std::vector<std::string> blocks(50);  // each untouched until the next Write: kept to the end
            CExportFileWriter writer(file, bThread);
            expected.clear();
            for (int k = 0; k < 50; ++k) {  // blocks of every length up to a few lines, and none
                // k % 4 gives 0 to 3 lines: block 4 is empty, block 7 holds r7,0 to r7,2.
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
        EXPECT_FALSE(never.Create(TempPath("qel-no-such-folder\\y.txt").c_str()));
        CExportFileWriter writer(never, bThread);
        const bool first = writer.Write("a\r\n", 3);  // taken by a thread, failed in line
        EXPECT_EQ(first, bThread);
        // The second Write must already answer for the first block, so a threaded writer has to
        // learn that block's result before it returns.
        EXPECT_FALSE(writer.Write("b\r\n", 3)) << bThread;
        EXPECT_FALSE(writer.Settle()) << bThread;
    }
}
