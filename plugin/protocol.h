// What the plug-in and a host that drives it agree on beyond the interfaces: the ids of the two command
// items it registers, and the window message its export dialog gets when a run has ended.
#pragma once

namespace protocol {
const int kCommandExport = 1, kCommandBaseData = 2;
const char kThreadOutputOkMessage[] = "WM_THREAD_OUTPUT_OK";
}  // namespace protocol
