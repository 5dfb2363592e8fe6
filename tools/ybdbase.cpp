// ybdbase: reads "ybdbase.dat" for the file's users, on Linux and (as ybdbase.exe) on Windows.
//   ybdbase info FILE               header, counts, heads; every invariant checked (exit 1 on violations)
//   ybdbase dump FILE [--code CODE] the items as CSV, dates resolved through the calendar (exit 1: no such code)
// Exit 2: no such file, not a regular file, not a base data file, or a file too short for what it announces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "fw/handle.h"
#else
#include <sys/stat.h>
#endif

#include "basedata/ybdbase_reader.h"

namespace {
const int kExitViolations = 1, kExitError = 2;
const char kNoFile[] = "no such file", kCannotOpen[] = "cannot open", kFolder[] = "is a folder, not a file",
           kDevice[] = "not a regular file (a device or a pipe)";

int Usage() {
    std::fprintf(stderr, "usage: ybdbase info FILE\n       ybdbase dump FILE [--code CODE]\n");
    return kExitError;
}

int Fail(const char* pszPath, const std::string& reason, int code) {
    std::fprintf(stderr, "ybdbase: %s: %s\n", pszPath, reason.c_str());
    return code;
}

// Why the path is no file to read, or empty: a folder or a device opens and then reports a size of its own.
std::string NotAFile(const char* pszPath) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(pszPath);  // none for some device names (NUL, COM1)
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kFolder;
    CHandle h(CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.IsValid()) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kNoFile : kCannotOpen;
    }
    const DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK ? "" : kDevice;
#else
    struct stat st;
    if (stat(pszPath, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kNoFile : kCannotOpen;
    if (S_ISDIR(st.st_mode)) return kFolder;
    if (!S_ISREG(st.st_mode)) return kDevice;
    return "";
#endif
}

int Run(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const char* pszCode = nullptr;
    if (command == "dump" && argc == 5 && !std::strcmp(argv[3], "--code")) pszCode = argv[4];
    else if (argc != 3 || (command != "info" && command != "dump")) return Usage();
    const char* pszPath = argv[2];
    const std::string notAFile = NotAFile(pszPath);
    if (!notAFile.empty()) return Fail(pszPath, notAFile, kExitError);
    std::ifstream in(pszPath, std::ios::binary);
    if (!in) return Fail(pszPath, kCannotOpen, kExitError);
    std::string error;
    ybd::BaseDataFile file;
    if (!ybd::ReadBaseDataFile(in, file, error)) return Fail(pszPath, error, kExitError);
    if (command == "info") {
        std::cout << "file: " << pszPath << "\n";
        const int64_t violations = ybd::WriteInfo(in, file, std::cout);
        std::cout.flush();
        return violations ? kExitViolations : 0;
    }
    if (pszCode && !ybd::HoldsCode(file, pszCode))
        return Fail(pszPath, std::string("no head has the code ") + pszCode, kExitViolations);
    std::ios::sync_with_stdio(false);
    const bool whole = ybd::WriteDump(in, file, std::cout, pszCode, error);
    std::cout.flush();
    return whole ? 0 : Fail(pszPath, error, kExitError);
}
}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ybdbase: %s\n", e.what());
        return kExitError;
    }
}
