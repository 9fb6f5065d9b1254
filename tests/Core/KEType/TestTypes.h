#pragma once

// Types that tests register in the process-wide type registry. They use ids
// that the program's id table leaves unnamed, so no registration of the
// program ever claims them, and each registers once however many tests ask.

#include "Core/KEType/KEType.h"

#include <cstdint>

namespace ke::test
{
inline constexpr KEType kTestEnumId = 1290;

enum class TestShade : int8_t
{
    Dark = -1,
    Plain = 0,
    Bright = 1,
};

// An enum with three value names.
inline KETypeInfo* TestShadeType()
{
    static KETypeInfo* const info = []
    {
        KETypeInfo* registered = KETypeRegister<TestShade>(kTestEnumId, 1);
        KETypeRegEnumValues(registered, "Dark", TestShade::Dark, "Plain", TestShade::Plain, "Bright",
                            TestShade::Bright);
        return registered;
    }();
    return info;
}
} // namespace ke::test
