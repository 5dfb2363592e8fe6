// The base data file on the real file system. Its sink: blocks written on its own thread land as a
// serial writer would put them, a failed write or flush is reported, and nothing is in flight once it
// is gone. Command 2's file: the old one replaced only by a file its readers accept, flushed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "basedata/file_sink.h"
#include "basedata/ybdbase_output.h"
#include "basedata/ybdbase_reader.h"
#include "fw/handle.h"
#include "host/market.h"

namespace {
std::string TempPath(const char* name) {
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name + std::to_string(GetCurrentProcessId());
}

std::string Slurp(const std::string& path) {
    CHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    h.Close();
    return out;
}

const unsigned kCreate = CFile::modeCreate | CFile::shareExclusive | CFile::typeBinary;

// Forms n bytes of a pattern in the sink's room (asked for `room` bytes) and hands them over.
bool PutPattern(ybd::IByteSink& sink, size_t room, size_t n, char seed, std::string& expected) {
    char* p = (char*)sink.Room(room);
    if (!p) return false;
    for (size_t i = 0; i < n; ++i) p[i] = (char)(seed + i % 97);
    expected.append(p, n);
    return sink.Put(n);
}

// Calls under which the sink's thread writes a block only once its caller waits for it: the widest
// window a caller that forgets to wait could have, on every run. Each wait of the caller for a block in
// flight lets the thread write one.
HANDLE g_callerWaits = CreateEventA(nullptr, FALSE, FALSE, nullptr);
void TakeOnceTheCallerWaits() { WaitForSingleObject(g_callerWaits, INFINITE); }
void LetTheThreadTake() { SetEvent(g_callerWaits); }

bool FlushSucceeds(CFile&) { return true; }
bool FlushFails(CFile&) { return false; }

const BlockWriterCalls kHeldWriter = {BeginHelperThread, TakeOnceTheCallerWaits, LetTheThreadTake};
const SinkCalls kHeld = {kHeldWriter, SystemSinkCalls().flush};
const SinkCalls kNoThread = {InLineBlockWriterCalls(), SystemSinkCalls().flush};

struct SinkCase {
    const char* what;
    const SinkCalls& calls;
};
const SinkCase kSinkCases[] = {
    {"the system's thread", SystemSinkCalls()},
    {"a thread held until its caller waits for it", kHeld},
    {"no thread: it could not be started, so every block is written in line", kNoThread},
};
}  // namespace

TEST(BaseDataSinkOnDisk, BlocksAndTheSeekLandAsASerialWriterPutsThem) {
    for (const SinkCase& c : kSinkCases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("qel-sink-order-");
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kCreate | CFile::modeReadWrite));
        std::string expected = "HEADER-0000";
        {
            BackgroundFileSink sink(file, c.calls);
            ASSERT_TRUE(sink.Write(expected.data(), expected.size()));
            // Room asked and bytes used: pieces that gather in a block, a room that does not fit what is left
            // of one, a piece larger than a whole block, less used than asked, nothing used.
            const size_t sizes[][2] = {{100, 100}, {3 << 20, 3 << 20}, {2 << 20, 1 << 20}, {5 << 20, 5 << 20},
                                       {5000, 4000}, {1, 1}, {70000, 69999}, {300000, 0}, {300000, 300000}};
            char seed = 'a';
            for (const auto& s : sizes) ASSERT_TRUE(PutPattern(sink, s[0], s[1], seed++, expected));
            ASSERT_TRUE(sink.SeekTo(7));
            ASSERT_TRUE(sink.Write("1234", 4));
            expected.replace(7, 4, "1234");
            EXPECT_TRUE(sink.Finish());
        }
        file.Close();
        const std::string got = Slurp(path);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the bytes differ";
        DeleteFileA(path.c_str());
    }
}

TEST(BaseDataSinkOnDisk, FinishFailsWhenTheLastWriteOrTheFlushFails) {
    const std::string path = TempPath("qel-sink-finish-");
    {
        // The last bytes go to the thread at Finish, to a file opened to read only: only a Finish that
        // waits for them sees the failure (the thread takes them on only once Finish waits).
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kCreate | CFile::modeWrite));
        file.Close();
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive));
        const SinkCalls calls = {kHeldWriter, FlushSucceeds};
        BackgroundFileSink sink(file, calls);
        ASSERT_TRUE(sink.Write("last bytes", 10));
        EXPECT_FALSE(sink.Finish()) << "the last block's write failed";
    }
    {
        // Every write lands, the flush fails (a disk full or failing at that moment).
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kCreate | CFile::modeWrite));
        const SinkCalls calls = {kHeldWriter, FlushFails};
        BackgroundFileSink sink(file, calls);
        std::string written;
        ASSERT_TRUE(PutPattern(sink, BackgroundFileSink::kBlockBytes, BackgroundFileSink::kBlockBytes, 'f', written));
        ASSERT_TRUE(sink.Write("tail", 4));
        EXPECT_FALSE(sink.Finish()) << "a file whose flush failed may not be on disk";
    }
    {
        // The system's flush is asked of the file itself: Windows refuses it on a handle that may not write.
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive));
        BackgroundFileSink sink(file);
        EXPECT_FALSE(sink.Finish()) << "the flush never reached the file";
    }
    DeleteFileA(path.c_str());
}


TEST(BaseDataSinkOnDisk, AFailedWriteIsReportedAndTheLastBlockLandsBeforeTheSinkGoes) {
    const std::string path = TempPath("qel-sink-fail-");
    {
        // A file opened to read only: the thread's first write fails.
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kCreate | CFile::modeWrite));
        file.Close();
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive));
        BackgroundFileSink sink(file);
        std::string ignored;
        const size_t block = BackgroundFileSink::kBlockBytes;
        const bool first = PutPattern(sink, block, block, 'x', ignored);  // may return before the write fails
        const bool second = first && PutPattern(sink, block, block, 'y', ignored);
        EXPECT_FALSE(second) << "the failure shows at the next handover";
        EXPECT_FALSE(sink.Finish());
        EXPECT_FALSE(sink.SeekTo(0));
        EXPECT_FALSE(sink.Write("z", 1));
    }
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kCreate | CFile::modeWrite));
        std::string expected;
        {
            BackgroundFileSink sink(file);
            EXPECT_FALSE(sink.Put(10)) << "more than any room given out";
            // A whole block goes to the thread at once; no Finish: the sink waits for it as it goes.
            ASSERT_TRUE(PutPattern(sink, BackgroundFileSink::kBlockBytes, BackgroundFileSink::kBlockBytes, 'q', expected));
        }
        file.Close();
        EXPECT_TRUE(Slurp(path) == expected) << "the block in flight was not written whole";
    }
    DeleteFileA(path.c_str());
}

namespace {
// A market the host makes up from a seed (20 securities, 300 daily bars), with a fault of the host's.
std::unique_ptr<market::Market> MadeUpMarket(const std::string& folder, market::FaultKind fault) {
    CreateDirectoryA(folder.c_str(), nullptr);
    FILE* f = std::fopen((folder + "\\generate.txt").c_str(), "wb");
    EXPECT_NE(f, nullptr) << folder;
    if (f) {
        std::fputs("7,20,300,0,0\n", f);
        std::fclose(f);
    }
    HostOptions options;
    options.market = folder;
    options.fault = fault;
    std::string error;
    std::unique_ptr<market::Market> m = LoadHostMarket(options, error);
    EXPECT_TRUE(m) << error;
    return m;
}

// What ybdbase info says of the file: its violations, or -1 when it is no base data file at all.
int64_t ReaderViolations(const std::string& path) {
    std::istringstream in(Slurp(path));
    std::ostringstream out;
    std::string error;
    return ybd::WriteInfo(in, out, error);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Nobody holds the file: it opens for writing, shared with nobody.
bool Free(const std::string& path) {
    CFile file;
    return file.Open(path.c_str(), CFile::modeReadWrite | CFile::shareExclusive);
}
}  // namespace

// A good run replaces the old file with one the readers accept; a host whose dates run backwards, or a
// flush that fails, ends with the failure's text while the old file is whole, free and alone (the
// message is shown after the call, so nothing stays held while it waits for the user).
TEST(BaseDataFileOnDisk, TheOldFileIsReplacedOnlyByAFlushedFileTheReadersAccept) {
    const std::string dir = TempPath("qel-bd-file-");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string path = dir + "\\ybdbase.dat", temp = path + ".tmp", marketDir = dir + "\\market";
    const ybd::FileTarget target = {path.c_str(), temp.c_str()};
    {
        std::unique_ptr<market::Market> m = MadeUpMarket(marketDir, market::FaultKind::kNone);
        ASSERT_TRUE(m);
        ASSERT_TRUE(CFile().Open(path.c_str(), kCreate | CFile::modeWrite));  // an empty file to replace
        EXPECT_EQ(ybd::WriteBaseDataFile(m->Goods(), m->Boards(), target, SystemSinkCalls()), nullptr);
        EXPECT_FALSE(ReportMarketLeaks(*m));
    }
    const std::string good = Slurp(path);
    EXPECT_EQ(ReaderViolations(path), 0);
    EXPECT_GT(good.size(), 12u + 29 * 20);
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(Free(path));

    const SinkCalls flushFails = {SystemBlockWriterCalls(), FlushFails};
    const struct {
        const char* what;
        market::FaultKind fault;
        const SinkCalls& calls;
    } cases[] = {
        {"the host's dates out of order", market::FaultKind::kDatesOutOfOrder, SystemSinkCalls()},
        {"the temporary's flush fails", market::FaultKind::kNone, flushFails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<market::Market> m = MadeUpMarket(marketDir, c.fault);
        ASSERT_TRUE(m);
        const char* failure = ybd::WriteBaseDataFile(m->Goods(), m->Boards(), target, c.calls);
        EXPECT_STREQ(failure, "Fail to write file");
        EXPECT_FALSE(ReportMarketLeaks(*m));
        EXPECT_TRUE(Slurp(path) == good) << "the old file changed";
        EXPECT_EQ(ReaderViolations(path), 0);
        EXPECT_FALSE(Exists(temp)) << "the temporary is left";
        EXPECT_TRUE(Free(path)) << "the old file is still held";
    }
    DeleteFileA(path.c_str());
    DeleteFileA((marketDir + "\\generate.txt").c_str());
    RemoveDirectoryA(marketDir.c_str());
    RemoveDirectoryA(dir.c_str());
}
