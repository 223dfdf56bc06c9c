/*
 * Checks four text helpers against literal results: trimming, turning text into a 32-bit integer,
 * writing an integer as text, and cutting a path down to its folder. The integer conversions are
 * rows of a table run through one test body, which expects either the value or an error that
 * quotes the text. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>

#include "rtl/sysutils.h"

namespace {

TEST(Trim, RemovesSpacesAndControlCharactersAtBothEnds)
{
    EXPECT_EQ(rtl::Trim("  200  "), "200");
    // The space between the digits stays: only the two ends are trimmed.
    EXPECT_EQ(rtl::Trim("\t\r\n 2 0\x01"), "2 0");
    EXPECT_EQ(rtl::Trim(" \x1f "), "");
    EXPECT_EQ(rtl::Trim("끝."), "끝.");  // multi-byte characters are never cut
}

struct IntCase {
    const char* text;
    std::optional<std::int32_t> value;  // nullopt: not a valid integer
};

class StrToIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTable, ConvertsOrRaisesNamingTheText)
{
    const IntCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(rtl::StrToInt(c.text), *c.value) << c.text;
    } else {
        try {
            rtl::StrToInt(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const rtl::EConvertError& e) {
            // The message quotes the text exactly as it was given, even when it is empty.
            EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
        }
    }
}

// Decimal text must fit a signed 32-bit integer, but hexadecimal text may fill all 32 bits and is
// then read as signed: $FFFFFFFF is -1, while $100000000 needs a 33rd bit and is refused. Leading
// zeros do not count towards that width.
INSTANTIATE_TEST_SUITE_P(
    Forms, StrToIntTable,
    ::testing::Values(IntCase{"200", 200}, IntCase{"+200", 200}, IntCase{"-5", -5}, IntCase{"0", 0},
                      IntCase{"007", 7}, IntCase{"2147483647", 2147483647},
                      IntCase{"-2147483648", INT32_MIN}, IntCase{"$C8", 200}, IntCase{"$c8", 200},
                      IntCase{"x00C8", 200}, IntCase{"X00c8", 200}, IntCase{"0xC8", 200}, IntCase{"0Xc8", 200},
                      IntCase{"-$C8", -200}, IntCase{"+$C8", 200}, IntCase{"$FFFFFFFF", -1},
                      IntCase{"$80000000", INT32_MIN}, IntCase{"$000000000001", 1},
                      // not integers
                      IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
                      IntCase{"99999999999999999999", std::nullopt}, IntCase{"$100000000", std::nullopt},
                      IntCase{"abc", std::nullopt}, IntCase{"", std::nullopt}, IntCase{"-", std::nullopt},
                      IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt}, IntCase{"$G1", std::nullopt},
                      IntCase{"12a", std::nullopt}, IntCase{"1 2", std::nullopt}, IntCase{"--1", std::nullopt},
                      IntCase{"$-1", std::nullopt}, IntCase{"1.0", std::nullopt}, IntCase{"٣", std::nullopt}));

TEST(IntToStr, PlainDecimal)
{
    EXPECT_EQ(rtl::IntToStr(0), "0");
    // The largest unsigned 32-bit value: passed through a signed 32-bit integer it would come out
    // as -1.
    EXPECT_EQ(rtl::IntToStr(4294967295u), "4294967295");
    EXPECT_EQ(rtl::IntToStr(-17), "-17");
}

TEST(ExtractFilePath, KeepsEverythingUpToTheLastSlash)
{
    EXPECT_EQ(rtl::ExtractFilePath("/opt/pic-swap/Pic_Swap"), "/opt/pic-swap/");
    EXPECT_EQ(rtl::ExtractFilePath("/사진/벤치/Pic_Swap"), "/사진/벤치/");
    EXPECT_EQ(rtl::ExtractFilePath("/Pic_Swap"), "/");
    EXPECT_EQ(rtl::ExtractFilePath("Pic_Swap"), "");
    EXPECT_EQ(rtl::ExtractFilePath("C:\\Bench\\Pic_Swap"), "");  // a backslash is an ordinary character here
}

}  // namespace
