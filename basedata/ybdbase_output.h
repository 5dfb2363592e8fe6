// Command 2: writes the base data file "ybdbase.dat" from the host's daily series.
#pragma once
#include "sdk/sdk.h"

struct SinkCalls;

class CYBDBaseDataOutput {
public:
    virtual ~CYBDBaseDataOutput() = default;
    // The whole job, synchronously; its only messages are its failures. Nothing is thrown out of it.
    void OutputData();
    float CalcForwardReturn(IKlineChain* pChain, int nIndex);
};

namespace ybd {
// Where command 2's file goes: the final path, and the temporary beside it that is written first.
struct FileTarget {
    const char* pszPath;
    const char* pszTempPath;
};

// OutputData's job without its message: the file written under the temporary name, and moved over the
// final one only when the readers would accept it and it is flushed. The text to show for a failure,
// or null. Every file it opened is closed, and the temporary gone, by the time it returns, so nothing
// stays held while the message waits for the user. Nothing is thrown out of it.
const char* WriteBaseDataFile(IGoodsDirectory* pGoodsDir, IBoardDirectory* pBoardDir, const FileTarget& target,
                              const SinkCalls& calls);
}  // namespace ybd
