#pragma once

// Plain searches in the texts that programs and logs print, for the tests
// that read a value out of a report: cheaper to compile than <regex>, and
// where a report's shape matters gmock's ContainsRegex checks it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ke::test
{
// The rest of the line after the first `key`, or nothing when the text does
// not hold it.
inline std::optional<std::string> LineAfter(std::string_view text, std::string_view key)
{
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(at + key.size());
    return std::string(rest.substr(0, rest.find('\n')));
}

// The run of characters out of `chars` that starts at `at` ("" when none
// does, or `at` is past the end).
inline std::string RunOf(std::string_view text, size_t at, std::string_view chars)
{
    if (at >= text.size())
        return {};
    const size_t end = text.find_first_not_of(chars, at);
    return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// The digits right after the first `key` that digits follow, or nothing.
inline std::optional<long long> NumberAfter(std::string_view text, std::string_view key)
{
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        const std::string digits = RunOf(text, at + key.size(), "0123456789");
        if (!digits.empty())
            return std::stoll(digits);
    }
    return std::nullopt;
}

// The text's lines, without their line ends.
inline std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}
} // namespace ke::test
