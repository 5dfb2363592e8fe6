// The plug-in's entry, object and binding, loaded from the real DLL as a host loads it.
#include <gtest/gtest.h>
#include <windows.h>

int main_placeholder_;
TEST(PluginEntry, Placeholder) { SUCCEED(); }
