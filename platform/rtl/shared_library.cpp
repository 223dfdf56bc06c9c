#include "rtl/shared_library.h"

#include <dlfcn.h>

namespace rtl {

SharedLibrary::SharedLibrary(const char* soname, std::string refusal, RaiseError raise)
    : refusal_(std::move(refusal)), raise_(raise), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
    if (!handle_) Refuse(dlerror());
}

void* SharedLibrary::Address(const char* name) const
{
    dlerror();  // a symbol may legitimately be null, so only dlerror tells a failure
    void* address = dlsym(handle_, name);
    if (const char* problem = dlerror()) Refuse(problem);
    return address;
}

void SharedLibrary::Refuse(const std::string& reason) const
{
    const std::string message = refusal_ + ": " + reason;
    raise_(message);
    throw Exception(message);  // for a `raise` that returned
}

}  // namespace rtl
