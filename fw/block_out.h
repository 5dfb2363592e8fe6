// Where whole blocks of bytes go, in order: a file's writer (fw/block_writer.h) or a test's buffer. A block
// given to Write may be read until the next Write or Settle returns; a failure shows at a later Write or at
// Settle, and sticks.
#pragma once
#include <cstddef>

class CBlockOut {
public:
    virtual ~CBlockOut() = default;
    // Hands the block over; false once any block failed.
    virtual bool Write(const char* pData, size_t nSize) = 0;
    // Every block handed over has reached its target: false when one did not.
    virtual bool Settle() = 0;
};
