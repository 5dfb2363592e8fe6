// One export run over the host's interfaces, free of windows and threads: the dialog hands it its
// settings once at OK; the worker hands it the file, the writer that takes the file its rows, and an
// outlet for the progress bar and the memory figure.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "export/row_text.h"
#include "fw/array.h"
#include "fw/block_out.h"
#include "fw/cstring.h"
#include "sdk/sdk.h"

enum class CreateResult { kCreated, kNameTaken, kFailed };

// The file a run writes. Its rows reach it through the writer (Write on the writer's thread).
class ExportTarget {
public:
    virtual ~ExportTarget() = default;
    // Creates the file that is to have the name, shared with nobody, only if no file has the name
    // (kNameTaken leaves that one alone). It may be written under another name until Close.
    virtual CreateResult Create(const char* pszPath) = 0;
    // Every byte on the disk, the file closed under the name Create was given; false when a byte did
    // not reach the disk or the file could not be given its name. The writer has settled before.
    virtual bool Close() = 0;
};

// The run's view of the rest of the outside world. Every call comes from the run's own thread.
class ExportOutlet {
public:
    virtual ~ExportOutlet() = default;
    // Range 0..nUpper, position 0, step 1; false: no progress bar.
    virtual bool BeginProgress(int nUpper) = 0;
    // Steps done since the last call; false when they could not be passed on (kept for later).
    virtual bool Advance(int nSteps) = 0;
    // The host's memory figure; HostCallFailed when the host threw.
    virtual unsigned int MemoryUsage() = 0;
    // Less than kAddressSpaceMargin of the process's address space is left in one piece (the plug-in
    // runs inside the host's process: what its series fill, the host can no longer have).
    virtual bool AddressSpaceShort() = 0;
};

struct ExportSettings {
    IMarketGroup* pGroup = nullptr;
    const KlinePeriodItem* pPeriod = nullptr;
    IBoardDirectory* pBoardDirectory = nullptr;
    int nFirstDay = 0, nLastDay = 0;  // YYYYMMDD of the local calendar
    ExportClock now{};                // the time stamp of the file name
    CString strFolder, strFileType;
    CStringArray boards;   // as ParseBoards gives them
    CStringArray entries;  // as ParseArgs gives them
    const std::atomic<bool>* pStop = nullptr;
};

enum class ExportResult {
    kNotStarted,   // no group, no period or an unknown file type: no file, no path
    kOpenFailed,   // path formed, file not created
    kWriteFailed,  // a write failed; the run ended there
    kFailed,       // out of memory, or a host call threw: the whole rows formed so far are on disk
    kStopped,
    kDone,
};

// Host memory figure at which cached series go back, between securities and after a day.
const unsigned int kMemoryReliefThreshold = 0x60000000u;
// Cached series also go back when less address space than this is free in one piece: room for a fetch
// and its day of rows four times over (a month of one-minute bars with a dozen values), and for the
// host's heap to grow by a block.
const size_t kAddressSpaceMargin = 256u << 20;
// A probe of the address space costs more than a fetch of a series the host holds, so after a fetch it
// waits until the series fetched since the last probe may hold a sixteenth of the margin.
const uint64_t kProbeAfterBytes = kAddressSpaceMargin / 16;
// The least a host keeps of a bar: four bytes for each of its eight fields and each value asked.
inline uint64_t LeastBarBytes(size_t nValues) { return 4 * (8 + (uint64_t)nValues); }
// After a relief that left memory tight, the next waits until the figure has grown by this much: at most
// one refetch of the cache per 64 MiB of new series.
const unsigned int kReliefRegrowth = 64u << 20;
const unsigned int kSeriesCacheBuckets = 1000;
// Names tried for one run's file: the stamp's, then with a counter from 2 up to this.
const int kMostNameCounter = 999;
// The progress bar hears of steps at most this often.
const int kProgressIntervalMs = 50;

// One run of the settings given at OK.
class ExportRun {
public:
    explicit ExportRun(const ExportSettings& settings) : m_settings(settings) {}
    // Performs the run: rows go to the writer, which hands them to the file; strOutFile receives the
    // path as soon as it is formed.
    ExportResult Go(ExportTarget& file, CBlockOut& writer, ExportOutlet& outlet, CString& strOutFile) const;

private:
    const ExportSettings m_settings;
};
