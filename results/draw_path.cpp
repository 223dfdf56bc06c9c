/*
 * Gives each drawing path its text name, and finds the path of a name by trying DrawPathName on
 * each entry of kAllDrawPaths, so both directions share one spelling.
 */
#include "draw_path.h"

namespace app {

const char* DrawPathName(DrawPath path)
{
    switch (path) {
    case DrawPath::Copy: return "copy";
    case DrawPath::Put: return "put";
    case DrawPath::Shm: return "shm";
    case DrawPath::Present: return "present";
    case DrawPath::Wayland: return "wayland";
    case DrawPath::Gl: return "gl";
    case DrawPath::WaylandGl: return "wayland-gl";
    }
    return "?";
}

std::optional<DrawPath> DrawPathNamed(std::string_view name)
{
    for (DrawPath path : kAllDrawPaths)
        if (name == DrawPathName(path)) return path;
    return std::nullopt;
}

}  // namespace app
