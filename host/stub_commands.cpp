// Placeholders until the dialog and base data commands land.
#include "host/session.h"
#include "host/text.h"

int RunExportCommand(HostSession&) { ReportLine("qelhost: export is not built yet"); return kExitUsage; }
int RunBaseDataCommand(HostSession&) { ReportLine("qelhost: basedata is not built yet"); return kExitUsage; }
int RunShowCommand(HostSession&) { ReportLine("qelhost: show is not built yet"); return kExitUsage; }
