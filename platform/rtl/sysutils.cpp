/*
 * Turns text into trimmed strings, integers and directory prefixes, and integers back into text.
 * StrToInt hands its text to ParseInt, which takes off the sign, picks ParseHex or ParseDecimal by
 * the prefix and applies the sign to the magnitude. The parsers report failure as an empty
 * optional, and StrToInt turns that into the exception.
 */
#include "rtl/sysutils.h"

#include <optional>

namespace rtl {

std::string Trim(std::string_view text)
{
    // The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative where char is
    // signed, which would trim them as blanks.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

namespace {

std::optional<unsigned> HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Hex digits as a 32-bit pattern; leading zeros do not count towards the eight.
std::optional<std::uint32_t> ParseHex(std::string_view digits)
{
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        auto digit = HexDigitValue(c);
        if (!digit) return std::nullopt;
        // Counting starts at the first nonzero digit, so "0000000001" passes with one significant
        // digit; a ninth would shift bits out of value.
        if (value != 0 || *digit != 0) ++significant;
        if (significant > 8) return std::nullopt;
        value = (value << 4) | *digit;
    }
    return value;
}

// Decimal magnitude, allowed up to 2^31 so that the negative limit fits.
std::optional<std::uint32_t> ParseDecimal(std::string_view digits, bool negative)
{
    if (digits.empty()) return std::nullopt;
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value never exceeds ten times the limit plus nine and the
        // 64-bit sum cannot overflow, however long the text.
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> ParseInt(std::string_view text)
{
    bool negative = false;
    // One sign at most is taken: in "--5" the second '-' reaches ParseDecimal, which rejects it.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::optional<std::uint32_t> magnitude;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        magnitude = ParseHex(text.substr(1));
    else if (text.starts_with("0x") || text.starts_with("0X"))
        magnitude = ParseHex(text.substr(2));
    else
        magnitude = ParseDecimal(text, negative);
    if (!magnitude) return std::nullopt;
    // Two's complement wrap: "$FFFFFFFF" is -1 and "-2147483648" stays in range.
    std::uint32_t bits = negative ? 0u - *magnitude : *magnitude;
    return static_cast<std::int32_t>(bits);
}

}  // namespace

std::int32_t StrToInt(std::string_view text)
{
    if (auto value = ParseInt(text)) return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string ExtractFilePath(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // For "a/b.txt" slash is 1, so two characters, "a/", are kept.
    return std::string(path.substr(0, slash + 1));
}

}  // namespace rtl
