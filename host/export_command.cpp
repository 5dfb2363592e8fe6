// Placeholder until the dialog lands.
#include "host/session.h"
#include "host/text.h"

int RunExportCommand(HostSession&) { ReportLine("qelhost: export is not built yet"); return kExitUsage; }
