/*
 * Reads the text that describes a set-up and lays out the order in which set-ups take their turns.
 * ParseSetUp splits the name from the settings, then sorts the words into assignments and at most
 * one program; its variant holds either the SetUp or the error's text. BalancedOrder deals in
 * indexes alone and needs nothing from the parsing.
 */
#include "set_ups.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace app {

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
bool NameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// VAR=VALUE with VAR a shell variable's name.
bool Assignment(std::string_view word)
{
    // The first '=' ends the variable's name, so "A=B=C" assigns "B=C" and "A=" assigns an empty
    // value.
    const std::size_t equals = word.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    if (std::isdigit(static_cast<unsigned char>(word.front()))) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start < text.size();) {
        start = text.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) break;
        // The last word has no blank after it: min turns npos into the text's end.
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

}  // namespace

std::variant<SetUp, std::string> ParseSetUp(std::string_view text)
{
    // Only the first '=' separates the name; later ones belong to the settings.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return "'" + std::string(text) + "' names no settings: NAME=SETTINGS";
    SetUp setUp{std::string(text.substr(0, equals)), {}, {}};
    // The name also names a folder: a '/' is refused here, and so are "." and "..".
    if (setUp.Name.empty() || setUp.Name.front() == '.' || !std::ranges::all_of(setUp.Name, NameCharacter))
        return "'" + setUp.Name + "' is no set-up name: letters, digits, '.', '_' and '-', not first a '.'";
    const std::vector<std::string_view> words = Words(text.substr(equals + 1));
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Assignments are tried first, so a last word such as "x=1" goes to the environment and
        // not to the program.
        if (Assignment(words[i])) setUp.Environment.emplace_back(words[i]);
        else if (i + 1 == words.size()) setUp.Program = std::string(words[i]);
        else
            return "'" + std::string(words[i]) + "' in set-up " + setUp.Name +
                   " is no VAR=VALUE, and only the last word may name a program";
    }
    return setUp;
}

std::vector<std::size_t> BalancedOrder(std::size_t setUps, std::size_t firstTurn, std::size_t turns)
{
    std::vector<std::size_t> order;
    std::vector<std::size_t> turn(setUps);
    for (std::size_t number = firstTurn; number < firstTurn + turns; ++number) {
        std::iota(turn.begin(), turn.end(), 0);
        // The parity is that of the turn's overall number, so a later call carries on the
        // alternation: two set-ups from turn 1 for two turns give 1 0, 0 1.
        if (number % 2) std::ranges::reverse(turn);
        order.insert(order.end(), turn.begin(), turn.end());
    }
    return order;
}

}  // namespace app
