// The base data file's sink on the real file system: blocks written on its own thread land as a
// serial writer would put them, a failed write is reported, and nothing is in flight once it is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "fw/handle.h"
#include "basedata/file_sink.h"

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
