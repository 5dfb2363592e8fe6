// The DLL's own translation unit; its one export is defined in plugin_object.cpp.
