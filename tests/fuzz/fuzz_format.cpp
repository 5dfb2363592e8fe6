// The export's number texts against the library's: each value's "%f" (to_chars, fixed, 6, as the
// export must match it bit for bit) and the date and time fields of a row. Input: 4-byte floats.
#include <charconv>

#include "export/row_text.h"
#include "tests/support/row_text_append.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string got;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        float value;
        uint32_t bits;
        std::memcpy(&value, data + at, 4);
        std::memcpy(&bits, data + at, 4);

        got.clear();
        AppendValue(got, value);
        char want[400];
        want[0] = ',';
        const auto r = std::to_chars(want + 1, want + sizeof want, (double)value, std::chars_format::fixed, 6);
        FUZZ_CHECK(r.ec == std::errc());
        FUZZ_CHECK(got == std::string(want, r.ptr));

        // The same bits as a day number and as a bar time.
        char date[16], wantDate[32];
        const int day = (int)bits;
        const int n = FormDateText(date, day);
        std::snprintf(wantDate, sizeof wantDate, "%d-%d-%d", day / 10000, day / 100 % 100, day % 100);
        FUZZ_CHECK(n < 16 && std::string(date, (size_t)n) == wantDate && date[n] == 0);

        got.clear();
        AppendRowLead(got, "", 0, true, bits, ",g");
        char wantTime[32];
        std::snprintf(wantTime, sizeof wantTime, " %06u,g", bits);
        FUZZ_CHECK(got == wantTime);
    }
    return 0;
}
