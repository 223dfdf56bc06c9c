// How a run puts the pictures on the window, and how records and tables name it.
#pragma once

#include <optional>
#include <string_view>

namespace app {

enum class DrawPath { Copy, Put, Shm, Present, Wayland, Gl, WaylandGl };
const char* DrawPathName(DrawPath path);  // as --path takes it and records keep it: "copy"
std::optional<DrawPath> DrawPathNamed(std::string_view name);
// Every path, in the order --path all measures them (gl where a context can be
// made, wayland where a compositor is named, wayland-gl where both).
inline constexpr DrawPath kAllDrawPaths[] = {DrawPath::Copy, DrawPath::Put,     DrawPath::Shm,      DrawPath::Present,
                                             DrawPath::Gl,   DrawPath::Wayland, DrawPath::WaylandGl};
// The paths on the native Wayland toplevel.
inline constexpr bool IsWayland(DrawPath path) { return path == DrawPath::Wayland || path == DrawPath::WaylandGl; }
// The paths whose pictures are presented, each presentation followed: vsync applies to them.
inline constexpr bool IsPresentation(DrawPath path) { return path == DrawPath::Present || IsWayland(path); }
// The paths --vsync applies to: the presentations, and gl's buffer swaps (its swap interval).
inline constexpr bool TakesVsync(DrawPath path) { return IsPresentation(path) || path == DrawPath::Gl; }

// How a record or a comparison is printed (--format).
enum class OutputFormat { Text, Json, Csv };

}  // namespace app
