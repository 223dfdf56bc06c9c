// Which Wayland compositor the session runs, asked over a short connection
// of its own: a batch's record names it whichever paths the batch took.
#include <sys/socket.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "vcl/display_facts.h"
#include "vcl/wayland_session.h"

namespace vcl {

namespace {

// Globals that one compositor (or one family) alone offers, the first found naming it.
struct Telltale {
    const char* interfacePrefix;
    const char* family;
};
constexpr Telltale kTelltales[] = {
    {"org_kde_plasma_", "KWin"},  // before wlroots': KWin offers some zwlr_ globals too
    {"gtk_shell", "Mutter"},
    {"weston_", "Weston"},
    {"zwlr_", "wlroots"},
};

// The name of the program at the other end of the socket; empty where it
// cannot be seen (a compositor in another pid namespace gives pid 0).
std::string PeerProgram(int socket)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// What the registry and the first output tell, as their events come.
struct Answers {
    WaylandSession session;
    std::size_t telltale = std::size(kTelltales);  // the earliest of kTelltales offered
    wl_output* output = nullptr;
    std::string make, model;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& answers = *static_cast<Answers*>(data);
    const std::string_view offered = interface;
    for (std::size_t i = 0; i < answers.telltale; ++i)
        if (offered.starts_with(kTelltales[i].interfacePrefix)) answers.telltale = i;
    if (offered == wl_output_interface.name && !answers.output) {
        answers.output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
        static const wl_output_listener listener{
            [](void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               const char* make, const char* model, std::int32_t) {
                static_cast<Answers*>(data)->make = make;
                static_cast<Answers*>(data)->model = model;
            },
            [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
               std::int32_t refresh) {
                if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
                WaylandOutput& output = static_cast<Answers*>(data)->session.output;
                output.width = width;
                output.height = height;
                if (refresh > 0) output.refreshHz = refresh / 1000.0;
            },
            [](void*, wl_output*) {}, [](void*, wl_output*, std::int32_t) {},
            [](void* data, wl_output*, const char* name) { static_cast<Answers*>(data)->session.output.name = name; },
            [](void* data, wl_output*, const char* description) {
                static_cast<Answers*>(data)->session.output.description = description;
            }};
        wl_output_add_listener(answers.output, &listener, &answers);
    }
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Before wl_output version 4 an output has no description (KWin's virtual
// one has a blank one): its make and model stand in.
std::string Description(const Answers& answers)
{
    if (std::string description = Trimmed(answers.session.output.description); !description.empty()) return description;
    std::string make = Trimmed(answers.make), model = Trimmed(answers.model);
    if (make == "unknown") make.clear();
    if (model == "unknown") model.clear();
    return make.empty() || model.empty() ? make + model : make + " " + model;
}

}  // namespace

std::optional<WaylandSession> ReadWaylandSession()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return std::nullopt;
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                           wl_display_disconnect);
    if (!display) return std::nullopt;
    Answers answers;
    std::unique_ptr<wl_registry, decltype(&wl_registry_destroy)> registry(wl_display_get_registry(display.get()),
                                                                           wl_registry_destroy);
    static const wl_registry_listener listener{&Global, [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry.get(), &listener, &answers);
    // The globals, then the output's first events: its mode and names. Read
    // after the runs, so within the wayland paths' limit: a compositor that
    // does not answer leaves the batch's record without its facts, not unwritten.
    const bool answered = wayland::RoundTripWithin(display.get()) == wayland::Waited::Done &&
                          wayland::RoundTripWithin(display.get()) == wayland::Waited::Done;
    if (answers.output) wl_output_destroy(answers.output);
    if (!answered) return std::nullopt;
    WaylandSession& session = answers.session;
    session.compositor = PeerProgram(wl_display_get_fd(display.get()));
    if (answers.telltale < std::size(kTelltales)) session.family = kTelltales[answers.telltale].family;
    session.output.description = Description(answers);
    return session;
}

}  // namespace vcl
