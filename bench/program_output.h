// Running another program to its end, for the benchmarks that drive the real executable.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs args[0] with the rest as its arguments, in this environment, and
// returns what it printed on standard output; throws when it cannot be
// started or does not exit with status 0.
std::string OutputOf(std::vector<std::string> args);

}  // namespace bench
