#include "util/reparse_data.h"

namespace {
// Little-endian fields read byte by byte: the buffer may sit at any alignment.
uint16_t Word(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Dword(const unsigned char* p) { return (uint32_t)Word(p) | (uint32_t)Word(p + 2) << 16; }

const size_t kHeaderBytes = 8;  // tag and data length: the length counts what follows them
}  // namespace

bool ReadMountPointSubstitute(const unsigned char* pData, size_t nBytes, std::u16string& name) {
    name.clear();
    if (!pData || nBytes < kMountPointNamesAt || Dword(pData) != kReparseTagMountPoint) return false;
    const size_t recordEnd = kHeaderBytes + Word(pData + 4);
    const size_t end = recordEnd < nBytes ? recordEnd : nBytes;
    // Offsets and lengths are 16-bit; added as size_t they cannot wrap.
    const size_t first = kMountPointNamesAt + Word(pData + 8), length = Word(pData + 10);
    if (first > end || length > end - first || length % 2 != 0) return false;
    for (size_t i = 0; i < length / 2; ++i) {
        const char16_t unit = (char16_t)Word(pData + first + 2 * i);
        if (!unit) break;
        name += unit;
    }
    return !name.empty();
}
