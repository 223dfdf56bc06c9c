// Files the program writes besides its standard output.
#pragma once

#include <string>

namespace app {

// Writes `text` to a temporary name in the file's folder and renames it to
// `path`, so that an interrupted program leaves the old file or none, never
// half a file nor the temporary one: a signal that comes meanwhile waits
// until the file is whole. The system's reason when it fails, empty when it worked.
std::string WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace app
