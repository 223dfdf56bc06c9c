// Files the program writes besides its standard output.
#pragma once

#include <string>

namespace app {

// Writes `text` to a temporary name in the file's folder and renames it to
// `path`, so that an interrupted program leaves the old file or none, never
// half a file nor the temporary one: a signal that comes meanwhile waits
// until the file is whole. The system's reason when it fails, empty when it worked.
std::string WriteWholeFile(const std::string& path, const std::string& text);

// Whether WriteWholeFile could write `path` now, found by making and removing
// the temporary file it would make: checked before the work whose figures it
// keeps, so that a missing folder costs no batch. Nothing the user had is
// touched. The system's reason when it could not, empty when it could.
std::string CheckWritable(const std::string& path);

}  // namespace app
