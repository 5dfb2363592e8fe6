// The reparse data of a folder junction as the file system returns it: a tag, a length and two
// names in UTF-16 placed by offsets. The bytes come from outside, so every place is checked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

const uint32_t kReparseTagMountPoint = 0xA0000003u;
const size_t kMountPointNamesAt = 16;  // tag, data length, reserved, two offset/length pairs

// The substitute name of mount-point data, cut at its first NUL. False when the data is not a
// mount point, when the name does not lie whole inside both the nBytes returned and the record's
// own length, when its length is odd, or when it is empty.
bool ReadMountPointSubstitute(const unsigned char* pData, size_t nBytes, std::u16string& name);
