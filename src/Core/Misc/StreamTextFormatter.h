#pragma once

// fmt support for values that have a stream text form (operator<<): the
// value is written as that text, in the classic locale, and formatted like
// a text argument. The field options are fill, alignment, width and a
// precision that cuts the text to at most that many characters; the only
// presentation type is s, any other ("{:d}", "{:?}") is the format error
// "invalid type specifier". A class opts in with
//
//     template <>
//     struct fmt::formatter<MyValue> : ke::StreamTextFormatter
//     {
//         auto format(const MyValue& value, fmt::format_context& context) const
//         {
//             return FormatStreamed(value, context);
//         }
//     };

#include <fmt/core.h>

#include <iosfwd>

namespace ke
{
class StreamTextFormatter : public fmt::formatter<fmt::string_view>
{
public:
    template <typename ParseContext>
    constexpr auto parse(ParseContext& context) -> decltype(context.begin())
    {
        const auto end = fmt::formatter<fmt::string_view>::parse(context);
        // The text formatter would quote and escape for '?'. A fill character
        // is always followed by an alignment, so a '?' that ends the
        // field's options can only be a presentation type.
        if (end != context.begin() && *(end - 1) == '?')
            context.on_error("invalid type specifier");
        return end;
    }

protected:
    template <typename T>
    fmt::format_context::iterator FormatStreamed(const T& value, fmt::format_context& context) const
    {
        return FormatStreamText(
            &value, [](std::ostream& stream, const void* streamed) { stream << *static_cast<const T*>(streamed); },
            context);
    }

private:
    // Lets `write` put the value on a string stream in the classic locale and
    // formats the text with the parsed field options.
    fmt::format_context::iterator FormatStreamText(const void* value, void (*write)(std::ostream&, const void*),
                                                   fmt::format_context& context) const;
};
} // namespace ke
