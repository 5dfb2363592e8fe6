// Command 2: writes the base data file "ybdbase.dat" from the host's daily series.
#pragma once
#include "sdk/sdk.h"

class CYBDBaseDataOutput {
public:
    virtual ~CYBDBaseDataOutput() = default;
    // The whole job, synchronously; its only messages are its failures. Nothing is thrown out of it.
    void OutputData();
    float CalcForwardReturn(IKlineChain* pChain, int nIndex);
};
