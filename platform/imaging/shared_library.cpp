#include "imaging/shared_library.h"

#include <dlfcn.h>

#include "rtl/sysutils.h"

namespace imaging::decoding {

SharedLibrary::SharedLibrary(const char* soname, std::string format)
    : format_(std::move(format)), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL))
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
    throw rtl::EInvalidGraphic("Cannot read " + format_ + " pictures: " + reason);
}

}  // namespace imaging::decoding
