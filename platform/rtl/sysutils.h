// Text routines and exceptions the program's handlers are written against.
// Strings are UTF-8; every routine here works on whole characters because
// the bytes it looks at (<= ' ', '.', digits, '/') never occur inside a
// multi-byte sequence.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

// Base of every error the program reports; Message is what the error box shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };

// Removes leading and trailing characters with a code of U+0020 or less.
std::string Trim(std::string_view text);

// Decimal in -2147483648..2147483647, or hexadecimal after "$", "x", "X",
// "0x" or "0X" (up to eight significant digits, taken as a 32-bit pattern),
// each with an optional leading '-' or '+'. Anything else raises
// EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

std::string IntToStr(std::int64_t value);

// The leading part of a path up to and including its last '/'; empty when
// there is none.
std::string ExtractFilePath(std::string_view path);

}  // namespace rtl
