// What every harness shares: a failed property stops the run the way a sanitizer does, so
// libFuzzer keeps the input and the corpus replay fails on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

// The input cut at each occurrence of a separator line; seeds stay readable text files.
inline std::vector<std::string> SplitSections(const uint8_t* data, size_t size, const char* separator) {
    std::vector<std::string> parts;
    const char* p = (const char*)data;
    const char* end = p + size;
    const size_t n = std::strlen(separator);
    for (;;) {
        const char* hit = (const char*)memmem(p, (size_t)(end - p), separator, n);
        if (!hit) {
            parts.emplace_back(p, end);
            return parts;
        }
        parts.emplace_back(p, hit);
        p = hit + n;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
