// A library opened when the program first needs it rather than when it
// starts: a start waits for none of them, nor for what they pull in (libtiff
// alone brings five compression libraries, a GL driver far more), and the
// program still starts on a machine that lacks one.
#pragma once

#include <string>
#include <type_traits>

#include "rtl/sysutils.h"

namespace rtl {

// How a refusal is raised, so that each user reports it as its own kind of error.
using RaiseError = void (*)(const std::string& message);

template <class Error>
void Raise(const std::string& message)
{
    throw Error(message);
}

class SharedLibrary {
public:
    // `soname` is that of the library whose headers the build compiled
    // against, so the functions found are the ones they declare. A refusal
    // raises "<refusal>: <loader's reason>" through `raise`.
    SharedLibrary(const char* soname, std::string refusal, RaiseError raise = Raise<Exception>);

    // The library stays loaded for the rest of the process, as a linked one
    // would: objects made from it may live until the very end.
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function's address, taking the type of the pointer it is assigned
    // to: the declared one, e.g. decltype(&TIFFClose), which names the
    // function without linking it. Raises as the constructor does when the
    // library has no such function.
    class Symbol {
    public:
        explicit Symbol(void* address) : address_(address) {}
        template <class Function>
            requires std::is_function_v<Function>
        operator Function*() const
        {
            return reinterpret_cast<Function*>(address_);
        }

    private:
        void* address_;
    };
    Symbol Find(const char* name) const { return Symbol(Address(name)); }

private:
    void* Address(const char* name) const;
    [[noreturn]] void Refuse(const std::string& reason) const;

    std::string refusal_;
    RaiseError raise_;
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

}  // namespace rtl
