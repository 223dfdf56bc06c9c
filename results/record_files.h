// Records read from files for a comparison: one record, or a folder of
// records that are batches of one set-up.
#pragma once

#include <stdexcept>
#include <string>

#include "batches_comparison.h"

namespace app {

// Why a side cannot be compared, in a sentence without its full stop:
// "b.json is no record: key 'modes' not found".
class SideError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The record in the file at `path`: that of a stopped batch only when each
// of its modes has figures. Raises SideError.
BatchReport ReadRecordFile(const std::string& path);

// `path` as a side: the record it names, or every record (*.json) of the
// folder it names, in their names' order. A record of a stopped batch is
// taken only when each of its modes has figures; the records of a folder
// must be of one set-up (SetUpDifference). Raises SideError.
ComparedSide ReadSide(const std::string& path);

}  // namespace app
