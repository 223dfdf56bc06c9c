// A decoding library opened when the first picture needs it rather than when
// the program starts: a start waits for none of them, nor for what they pull
// in (libtiff alone brings five compression libraries).
#pragma once

#include <string>

namespace imaging::decoding {

class SharedLibrary {
public:
    // `soname` is that of the library whose headers the build compiled
    // against, so the functions found are the ones they declare. Raises
    // rtl::EInvalidGraphic "Cannot read <format> pictures: <loader's reason>".
    SharedLibrary(const char* soname, std::string format);

    // The library stays loaded for the rest of the process, as a linked one
    // would: decoders made from it may live until the very end.
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // `Function` is the declared type, e.g. decltype(&TIFFClose); naming it
    // in decltype does not link the function. Raises as the constructor does
    // when the library has no such function.
    template <class Function>
    Function Find(const char* name) const
    {
        return reinterpret_cast<Function>(Address(name));
    }

private:
    void* Address(const char* name) const;
    [[noreturn]] void Refuse(const std::string& reason) const;

    std::string format_;
    void* handle_;
};

// The one table of a library's functions, made by the first call; when the
// library cannot be opened, the next call tries again.
template <class Functions>
const Functions& FunctionsOf()
{
    static const Functions functions;
    return functions;
}

}  // namespace imaging::decoding
