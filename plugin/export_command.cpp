// Command 1: one export dialog at a time (placeholder until the dialog lands).
#include "export/dlg_output.h"
#include "plugin/plugin_object.h"

void CQELDataExportObject::OpenExportDialog() {}
