// What a batch's record says about where it ran, read at the time of the run.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "record.h"

namespace app {

// The display (through the program's connection), the CPU, the kernel, this
// program and the time now.
Machine ReadMachine();

// Each file's name, size, format, pixel size and SHA-256, read from `folder`
// (with its trailing '/'). Raises rtl::EFOpenError for a file that cannot be
// read, and as imaging::ReadPictureHeader for one that is no picture.
std::vector<PictureFile> DescribePictures(const std::string& folder, std::span<const char* const> names);

}  // namespace app
