/*
 * Checks two text functions of vcl/forms.h against tables of inputs and expected results, naming
 * the input when one fails.
 */
#include <gtest/gtest.h>

#include "vcl/forms.h"

namespace {

// The first character stays as it is and only the rest is lowered: "MY.TOOL.V2" is cut to "MY" and
// becomes "My", while "q" stays "q". Letters outside ASCII are lowered too.
TEST(DefaultTitle, FileNameCutBeforeTheFirstDotWithTheRestInLowerCase)
{
    struct Case {
        const char* exeName;
        const char* title;
    } cases[] = {
        {"/opt/pic-swap/Pic_Swap", "Pic_swap"},
        {"/home/u/Pic_Swap.exe", "Pic_swap"},
        {"/x/MY.TOOL.V2", "My"},
        {"/x.y/Bench", "Bench"},  // dots in folders do not count
        {"/x/Q", "Q"},
        {"/x/q", "q"},
        {"/x/.hidden", ""},
        {"/x/ÄRGER_ÖL", "Ärger_öl"},
        {"/x/éCOLE", "école"},
        {"/x/사진BENCH", "사진bench"},
        {"Relative", "Relative"},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::DefaultTitle(c.exeName), c.title) << c.exeName;
}

// The last character decides, compared by code with '.', 46: '/' is 47 and gets a stop, '-' is 45
// and does not. An empty message stays empty.
TEST(WithFullStop, AppendedOnlyAfterCharactersAboveTheFullStop)
{
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Invalid stream format", "Invalid stream format."},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a comma,", "Ends with a comma,"},    // ',' comes before '.'
        {"Ends with a dash -", "Ends with a dash -"},    // so does '-'
        {"Ends with a slash /", "Ends with a slash /."},  // '/' comes after
        {"frames (0--1)", "frames (0--1)"},              // ')' comes before '.'
        {"50%", "50%"},
        {"", ""},
        {"끝", "끝."},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::WithFullStop(c.message), c.shown) << c.message;
}

}  // namespace
