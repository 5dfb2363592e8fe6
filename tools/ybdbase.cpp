// ybdbase: reads "ybdbase.dat" for the file's users.
//   ybdbase info FILE               header, counts, heads; every invariant checked (exit 1 on violations)
//   ybdbase dump FILE [--code CODE] the items as CSV, dates resolved through the calendar
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "basedata/ybdbase_reader.h"

namespace {
const int kExitViolations = 1, kExitError = 2;

int Usage() {
    std::fprintf(stderr, "usage: ybdbase info FILE\n       ybdbase dump FILE [--code CODE]\n");
    return kExitError;
}

int Run(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const char* pszCode = nullptr;
    if (command == "dump" && argc == 5 && !std::strcmp(argv[3], "--code")) pszCode = argv[4];
    else if (argc != 3 || (command != "info" && command != "dump")) return Usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ybdbase: cannot open %s\n", argv[2]);
        return kExitError;
    }
    std::string error;
    int64_t violations;  // -1: the file cannot be read
    if (command == "info") {
        std::cout << "file: " << argv[2] << "\n";
        violations = ybd::WriteInfo(in, std::cout, error);
    } else {
        std::ios::sync_with_stdio(false);
        violations = ybd::WriteDump(in, std::cout, pszCode, error) ? 0 : -1;
    }
    std::cout.flush();
    if (violations < 0) {
        std::fprintf(stderr, "ybdbase: %s: %s\n", argv[2], error.c_str());
        return kExitError;
    }
    return violations ? kExitViolations : 0;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ybdbase: %s\n", e.what());
        return kExitError;
    }
}
