// A junction's reparse data, any bytes: the substitute name is read only from inside them.
#include "tests/fuzz/fuzz_check.h"
#include "util/reparse_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string name;
    if (!ReadMountPointSubstitute(data, size, name)) {
        FUZZ_CHECK(name.empty());
        return 0;
    }
    // What was accepted lies inside the bytes and inside the record's length, from the fields read afresh.
    FUZZ_CHECK(size >= kMountPointNamesAt);
    const size_t recordEnd = 8 + (size_t)(data[4] | data[5] << 8);
    const size_t first = kMountPointNamesAt + (size_t)(data[8] | data[9] << 8);
    const size_t length = (size_t)(data[10] | data[11] << 8);
    FUZZ_CHECK(length % 2 == 0 && first + length <= size && first + length <= recordEnd);
    FUZZ_CHECK(!name.empty() && 2 * name.size() <= length);
    for (size_t i = 0; i < name.size(); ++i) {
        FUZZ_CHECK(name[i] != 0);
        FUZZ_CHECK(name[i] == (char16_t)(data[first + 2 * i] | data[first + 2 * i + 1] << 8));
    }
    return 0;
}
