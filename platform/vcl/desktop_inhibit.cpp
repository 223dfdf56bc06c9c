#include "vcl/desktop_inhibit.h"

#include <systemd/sd-bus.h>

#include "rtl/shared_library.h"
#include "rtl/signals.h"

namespace vcl {

namespace {

// sd-bus, opened at the first batch rather than when the program starts.
struct SdBus {
    const rtl::SharedLibrary library{SYSTEMD_SONAME, "The session bus cannot be reached"};
    decltype(&sd_bus_open_user) OpenUser = library.Find("sd_bus_open_user");
    decltype(&sd_bus_set_method_call_timeout) SetCallTimeout = library.Find("sd_bus_set_method_call_timeout");
    decltype(&sd_bus_call_method) CallMethod = library.Find("sd_bus_call_method");
    decltype(&sd_bus_message_read) MessageRead = library.Find("sd_bus_message_read");
    decltype(&sd_bus_message_unref) MessageUnref = library.Find("sd_bus_message_unref");
    decltype(&sd_bus_error_free) ErrorFree = library.Find("sd_bus_error_free");
    decltype(&sd_bus_flush_close_unref) FlushCloseUnref = library.Find("sd_bus_flush_close_unref");
};

const SdBus* Library()
{
    try {
        return &rtl::FunctionsOf<SdBus>();
    } catch (const rtl::Exception&) {
        return nullptr;  // no libsystemd: nothing to ask
    }
}

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kObject = "/org/freedesktop/ScreenSaver";
// A bus without the service says so at once; a stuck one must not hold up the batch.
constexpr std::uint64_t kAnswerLimitUs = 2'000'000;

// Calls `method` of the service; the reply is read by `read` when it came.
template <class Read, class... Arguments>
bool Call(const SdBus& sd, sd_bus* bus, const char* method, Read read, const char* types, Arguments... arguments)
{
    // A signal in the wait for the answer would end the call unanswered though the desktop
    // heard it: an inhibition nobody releases. The signal comes once the answer is in.
    const rtl::SignalsHeld signals;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool answered = sd.CallMethod(bus, kService, kObject, kService, method, &error, &reply, types, arguments...) >= 0 &&
                    read(reply);
    sd.MessageUnref(reply);
    sd.ErrorFree(&error);
    return answered;
}

}  // namespace

DesktopIdleInhibit::DesktopIdleInhibit()
{
    const SdBus* sd = Library();
    if (!sd || sd->OpenUser(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    sd->SetCallTimeout(bus_, kAnswerLimitUs);
    inhibited_ = Call(
        *sd, bus_, "Inhibit", [&](sd_bus_message* reply) { return sd->MessageRead(reply, "u", &cookie_) >= 0; },
        "ss", "Pic_Swap", "A benchmark batch is measuring what the screen shows");
}

DesktopIdleInhibit::~DesktopIdleInhibit()
{
    if (!bus_) return;
    const SdBus& sd = *Library();
    if (inhibited_) Call(sd, bus_, "UnInhibit", [](sd_bus_message*) { return true; }, "u", cookie_);
    sd.FlushCloseUnref(bus_);
}

}  // namespace vcl
