// The log box's text as lines.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Cuts text at each newline and keeps empty lines, so "a\n\nb" gives "a", "", "b".
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Text ending in a newline, or empty, adds no empty last line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace testing_support
