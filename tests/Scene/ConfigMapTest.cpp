// The text form that the store's listing gives each kind of value.

#include "Scene/ConfigMap.h"

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/Vector.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::KEAny;
using ke::scene::ConfigMap;
namespace Id = ke::CoreTypeId;

KEAny MadeConfigValue(KEType id)
{
    KEAny value;
    EXPECT_TRUE(value.Create(id)) << id;
    return value;
}

TEST(ConfigMapTest, ListedValuesReadAsTheirTextForms)
{
    RegisterCoreTypes();
    KEAny integer;
    integer.Set(int64_t{-42});
    KEAny single;
    single.Set(0.5f);
    KEAny wide;
    wide.Set(0.25);
    KEAny text;
    text.Set(std::string("word"));
    KEAny flag;
    flag.Set(true);
    KEAny vector;
    vector.Set(TVector2<float>{1.0f, 2.0f});
    struct TextCase
    {
        const KEAny& value;
        const char* expected;
    };
    const KEAny matrix = MadeConfigValue(Id::Mat4);
    const KEAny rotation = MadeConfigValue(Id::Quat);
    const KEAny nothing;
    const KEAny other = MadeConfigValue(Id::Rect);
    const TextCase cases[] = {
        {integer, "-42"},
        {single, "0.500000"},
        {wide, "0.250000"},
        {text, "word"},
        {flag, "true"},
        {vector, "Vec2(1.000000, 2.000000)"},
        {matrix, "Mat4f"},
        {rotation, "Quat"},
        {nothing, "Unknown"},
        {other, "Unknown"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ConfigMap::ValueText(c.value), c.expected) << c.expected;
}

// A script may store the Config object in itself (Config:Set(key, Config)):
// measuring the store then meets its own map again inside its entries.
TEST(ConfigMapTest, AStoreHoldingItselfHasAMemorySize)
{
    RegisterCoreTypes();
    if (KETypeTryGetInfo(Id::ConfigMap)->id == 0)
        ke::scene::RegisterConfigMapType();
    auto store = std::make_shared<ConfigMap>();
    store->Temporary().Set("me", store);
    // The key, the 64 bytes of its entry, and the value: the store's own
    // map met again (168) and its empty persistent map (168).
    EXPECT_EQ(store->Temporary().GetMemorySize(), 168u + 2 + 64 + 168 + 168);
    store->Temporary().Remove("me"); // ends the cycle of owners
}
} // namespace
