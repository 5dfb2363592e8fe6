// Placeholder until the base data writer lands.
#pragma once

class CYBDBaseDataOutput {
public:
    virtual ~CYBDBaseDataOutput() = default;
    void OutputData() {}
};
