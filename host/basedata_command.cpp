// Placeholder until the base data writer lands.
#include "host/session.h"
#include "host/text.h"

int RunBaseDataCommand(HostSession&) { ReportLine("qelhost: basedata is not built yet"); return kExitUsage; }
