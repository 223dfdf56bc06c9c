// A record as a JSON object, for the sources of results/ that add to it.
#pragma once

#include "batch_summary.h"
#include "change_json.h"
#include "record.h"

namespace app {

// A presentation's outcome as records name it, in PresentationTime::Outcome's order.
inline constexpr const char* kOutcomeNames[] = {"skipped", "copied", "flipped", "unreported"};

// Every figure and fact of the record, with its summary's statistics; what
// it adds that is read back too. Text that is no UTF-8 has U+FFFD for each
// byte that is not.
Json RecordObject(const BatchReport& report, const BatchSummary& summary);

}  // namespace app
