// Text crossing between the Linux side (UTF-8) and the plug-in (GBK, code page 936).
#pragma once
#include <string>

std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
// False when the text is not UTF-8 or holds a character GBK lacks.
bool Utf8ToGbkChecked(const std::string& utf8, std::string& gbk);
// The Linux path Wine maps a Windows path to (UTF-8); the Windows path itself when Wine cannot say.
std::string ToLinuxPath(const std::string& windowsPathGbk);
// The GBK text ends with a real backslash, not with the trail byte 0x5C of a double-byte character.
bool EndsWithBackslash(const std::string& gbk);
// Prints to the host's standard error / output as UTF-8 lines.
void ReportLine(const std::string& utf8);   // stderr
void ResultLine(const std::string& utf8);   // stdout
