// Placeholder until the dialog lands.
#include "host/session.h"
#include "host/text.h"

int RunShowCommand(HostSession&) { ReportLine("qelhost: show is not built yet"); return kExitUsage; }
