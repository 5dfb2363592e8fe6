// The host's object for one command item, as handed to UpdateCommandUI and ExecuteCommand.
#pragma once
#include "sdk/sdk.h"

class CHostCommandItem : public ICommandItem {
public:
    explicit CHostCommandItem(int nId) : m_nId(nId) {}
    void Enable(int bEnable) override { ++enableCalls; enabled = bEnable != 0; }
    int GetId() override { ++getIdCalls; return m_nId; }

    bool enabled = true;
    int enableCalls = 0, getIdCalls = 0;
private:
    int m_nId;
};
