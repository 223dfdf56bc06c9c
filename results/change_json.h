// A change as every JSON text of results/ writes it (for its own sources only).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "wording.h"

namespace app {

using Json = nlohmann::ordered_json;

// The figures whose ratio it is, in their unit and named (`figure`: the
// rule's), the change, its interval, its verdict and the changes not told
// apart; null where there are none.
Json ChangeJson(const std::string& unit, const char* figure, const Change& change, Measure measure);

}  // namespace app
