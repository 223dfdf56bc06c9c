// The set-ups a comparison makes batches in, each in turn: what the
// command line names and the order of their turns. No window needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

// Where a set-up's batches are made: the environment the program runs in
// (DISPLAY, WAYLAND_DISPLAY, vblank_mode...) and, for another build, its
// executable.
struct SetUp {
    std::string Name;                      // its records' folder too
    std::vector<std::string> Environment;  // "DISPLAY=:1", set over the program's own
    std::string Program;                   // empty: this program

    bool operator==(const SetUp&) const = default;
};

// --side's value, "NAME=SETTINGS": settings as env takes them, assignments
// (VAR=VALUE) separated by spaces, then another build's executable if any:
// "weston=DISPLAY=:2 vblank_mode=0 /opt/old/Pic_Swap". The name may hold
// letters, digits, '.', '_' and '-', not first a '.'. The error in a few
// words where it is none.
std::variant<SetUp, std::string> ParseSetUp(std::string_view text);

// The set-ups of `turns` turns from turn `firstTurn` on, each once a turn,
// every other turn in reverse order (A B, B A, A B...): a machine whose
// speed drifts over the turns touches each set-up alike, and none is always
// made first.
std::vector<std::size_t> BalancedOrder(std::size_t setUps, std::size_t firstTurn, std::size_t turns);

}  // namespace app
