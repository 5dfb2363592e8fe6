// Every text the product shows is the CP936 bytes of a narrow literal: GCC converts them
// (-fexec-charset=CP936), the clang tree between preprocessing and compiling (cmake/exec-charset).
#include <gtest/gtest.h>

#include <string>

#define QEL_STRINGIFY(x) #x

TEST(ExecCharset, EveryFormOfNarrowLiteralHoldsTheCp936BytesOfItsText) {
    struct Case { const char* what; std::string literal; std::string bytes; };
    const Case cases[] = {
        {"as written", "中文", "\xD6\xD0\xCE\xC4"},
        {"after a hex escape", "\x41中", "A\xD6\xD0"},
        {"before a digit", "中1", "\xD6\xD0" "1"},
        {"between ASCII", "a中b", "a\xD6\xD0" "b"},
        {"after an octal escape", "\101中", "A\xD6\xD0"},
        {"as universal character names", "\u4e2d\U00006587", "\xD6\xD0\xCE\xC4"},
        {"raw, with a quote and a backslash", R"(中"\)", "\xD6\xD0\"\\"},
        {"stringified by a macro", QEL_STRINGIFY(中), "\xD6\xD0"},
        {"concatenated", "中" "文" "x", "\xD6\xD0\xCE\xC4x"},
        {"full-width punctuation", "，！：", "\xA3\xAC\xA3\xA1\xA3\xBA"},
        {"the euro sign", "€", "\x80"},
        {"u8 stays UTF-8", u8"中", "\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.literal, c.bytes) << c.what;
}
