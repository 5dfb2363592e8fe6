// The base data benchmark's floor: the file's bytes written the way the product's sink writes them
// (blocks of its size through fw's CFile, then the flush), with nothing formed. What this costs is the
// file system's and the VM's, whatever writes the file; HOLD_MIB held as basedata_loop holds it gives
// the same memory picture as the host's.
//   write_floor OUT_FILE BYTES [HOLD_MIB]   ->   "bytes B seconds S"
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "basedata/file_sink.h"
#include "fw/file.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: write_floor OUT_FILE BYTES [HOLD_MIB]\n");
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    // Written through volatile, so the compiler keeps the memory and every page of it is taken.
    std::vector<char> held(argc == 4 ? (size_t)std::strtoul(argv[3], nullptr, 10) << 20 : 0);
    for (size_t i = 0; i < held.size(); i += 4096) static_cast<volatile char*>(held.data())[i] = 1;
    std::vector<char> block(BackgroundFileSink::kBlockBytes, 1);

    const auto start = std::chrono::steady_clock::now();
    CFile out;
    if (!out.Open(argv[1], CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary))
        return 1;
    for (unsigned long long done = 0; done < total;) {
        const size_t n = total - done < block.size() ? (size_t)(total - done) : block.size();
        if (!out.Write(block.data(), n)) return 1;
        done += n;
    }
    if (!FlushFileBuffers(out.GetHandle())) return 1;
    out.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bytes %llu seconds %.3f\n", total, seconds);
    return 0;
}
