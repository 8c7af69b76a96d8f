// The shared UTF-8 helper: what counts as well-formed, and the two ways unknown text becomes
// valid UTF-8 for output.
#include "io/utf8.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Utf8, MalformedSequencesAreOneBadByteEach) {
    struct TCase {
        std::string Text;
        std::string Escaped;  // IEUtf8Escaped
        std::string Latin1;   // IEUtf8OrLatin1
    } const kCases[] = {
        {"plain", "plain", "plain"},
        {"na\xC3\xAFve \xF0\x9F\x93\xB7", "na\xC3\xAFve \xF0\x9F\x93\xB7",
         "na\xC3\xAFve \xF0\x9F\x93\xB7"},                                // valid: kept
        {"caf\xE9", "caf\\xE9", "caf\xC3\xA9"},                           // a Latin-1 byte
        {"\xC0\xAF", "\\xC0\\xAF", "\xC3\x80\xC2\xAF"},                   // overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80",
         "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},                  // past U+10FFFF
        {"ab\xE2\x82", "ab\\xE2\\x82", "ab\xC3\xA2\xC2\x82"},  // cut off at the end
        {"\x80x", "\\x80x", "\xC2\x80x"},                      // a stray continuation byte
    };
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Escaped);
        EXPECT_EQ(IEUtf8Escaped(C.Text), C.Escaped);
        EXPECT_EQ(IEUtf8OrLatin1(C.Text), C.Latin1);
        EXPECT_EQ(IEIsValidUtf8(C.Text), C.Text == C.Latin1);
    }
    const TUtf8Char Photo = IEDecodeUtf8("\xF0\x9F\x93\xB7", 0);
    EXPECT_TRUE(Photo.Valid);
    EXPECT_EQ(Photo.CodePoint, 0x1F4F7u);
    EXPECT_EQ(Photo.Length, 4u);
    std::string Out;
    IEAppendUtf8(Out, 0x1F4F7);
    IEAppendUtf8(Out, 0xD800);  // not a character: U+FFFD
    EXPECT_EQ(Out, "\xF0\x9F\x93\xB7\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessaly
