#pragma once

// Plain searches in the texts that programs and logs print, for the tests
// that read a value out of a report: cheaper to compile than <regex>, and
// where a report's shape matters gmock's ContainsRegex checks it, or Search
// reads its groups with the same POSIX engine.

#include <regex.h>

#include <optional>
#include <stdexcept>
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

// The groups of the first match of the POSIX extended expression `pattern`
// (group 0 the whole match, "" for a group that took no part), none when
// nothing matches. As in <regex>'s default grammar, '.' and a negated list
// never match a line end; a malformed pattern throws.
inline std::vector<std::string> Search(const std::string& text, const std::string& pattern)
{
    regex_t expression;
    if (regcomp(&expression, pattern.c_str(), REG_EXTENDED | REG_NEWLINE) != 0)
        throw std::invalid_argument("bad pattern: " + pattern);
    std::vector<regmatch_t> groups(expression.re_nsub + 1);
    const bool found = regexec(&expression, text.c_str(), groups.size(), groups.data(), 0) == 0;
    regfree(&expression);
    std::vector<std::string> values;
    if (found)
        for (const regmatch_t& group : groups)
            values.push_back(group.rm_so < 0 ? std::string() : text.substr(group.rm_so, group.rm_eo - group.rm_so));
    return values;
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

// How many times `what` starts in the text, overlapping starts included.
inline size_t Occurrences(std::string_view text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace ke::test
