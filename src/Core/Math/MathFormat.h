#pragma once

// fmt support for the math value types, kept apart so that the value
// headers stay free of fmt: a file that formats one of these values
// includes this header.
//
// A TVector2<float> or TVector3<float> argument is written as its stream text ("{:>12}" pads
// "[0.5, 1]" to twelve characters), with the field options and errors of
// ke::StreamTextFormatter.

#include "Core/Math/Vector.h"
#include "Core/Misc/StreamTextFormatter.h"

template <>
struct fmt::formatter<TVector2<float>> : ke::StreamTextFormatter
{
    fmt::format_context::iterator format(const TVector2<float>& vector, fmt::format_context& context) const
    {
        return FormatStreamed(vector, context);
    }
};

template <>
struct fmt::formatter<TVector3<float>> : ke::StreamTextFormatter
{
    fmt::format_context::iterator format(const TVector3<float>& vector, fmt::format_context& context) const
    {
        return FormatStreamed(vector, context);
    }
};
