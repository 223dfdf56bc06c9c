// How a run puts the pictures on the window, and how records and tables name it.
#pragma once

#include <optional>
#include <string_view>

namespace app {

enum class DrawPath { Copy, Put, Shm, Present };
const char* DrawPathName(DrawPath path);  // as --path takes it and records keep it: "copy"
std::optional<DrawPath> DrawPathNamed(std::string_view name);
// Every path, in the order --path all measures them.
inline constexpr DrawPath kAllDrawPaths[] = {DrawPath::Copy, DrawPath::Put, DrawPath::Shm, DrawPath::Present};

// How a record or a comparison is printed (--format).
enum class OutputFormat { Text, Json, Csv };

}  // namespace app
