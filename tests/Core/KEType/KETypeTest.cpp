/*
 * Exercises the process-wide registry of type records: finding a record by id, claiming it,
 * binding a native type to it, filling in enum values and reporting incomplete records.
 * Registrations outlive a test, so each one here runs once, through a function-local static or
 * behind a check of the record's present state. That keeps the tests independent of their order
 * and of repeated runs. The logger fixture lets them check which lookups leave a message.
 */
#include "Core/KEType/KEType.h"

#include "Core/KEType/TestTypes.h"
#include "Support/Thrown.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::test::ThrownMessage;
// Ids of this file, all unnamed in the program's table (see TestTypes.h).
constexpr KEType kPlainId = 1294;
constexpr KEType kTwoNamesId = 1291;
// Its record gets a name but no id, the state of a registration that stopped halfway.
constexpr KEType kNamedOnlyId = 1292;
// Its record gets an id and nothing more from these tests.
constexpr KEType kIdOnlyId = 1293;
constexpr KEType kWideningId = 1295;
// The highest id that still has a record. Nothing may claim it, or the check for an unregistered
// type loses its subject.
constexpr KEType kNeverRegisteredId = 1299;

struct PlainValue
{
    int x = 0;
};
struct NeverRegistered
{
};
enum class TwoNames : uint8_t
{
    One = 1,
};
// Its value has the top bit set, so a widening through a signed 32-bit type would show up as -1.
enum class Wide : uint32_t
{
    Top = 0xFFFFFFFFu,
};

KETypeInfo* PlainType()
{
    // The static is initialised on the first call only. A second KETypeRegister for the same id
    // would throw.
    static KETypeInfo* const info = KETypeRegister<PlainValue>(kPlainId, 0);
    return info;
}

using KETypeRegistry = ke::test::LoggerFixture;

TEST_F(KETypeRegistry, LookupByIdHasOneRecordPerIdBelowTheLimit)
{
    EXPECT_NE(KETypeGetInfo(1299), nullptr);
    EXPECT_EQ(KETypeGetInfo(7), KETypeGetInfo(7)); // records never move
    EXPECT_EQ(KETypeTryGetInfo(1300), nullptr);
    // Must stand before the KETypeGetInfo(1300) call below, which logs this very message; here it
    // proves that KETypeTryGetInfo stays silent.
    EXPECT_FALSE(Logged("KETypeGetInfo - Invalid Type"));

    EXPECT_EQ(KETypeGetInfo(1300), nullptr);
    EXPECT_TRUE(Logged("KETypeGetInfo - Invalid Type"));
    EXPECT_EQ(KETypeGetInfo(0xFFFF), nullptr);
}

TEST_F(KETypeRegistry, RegisterFillsTheRecordAndBindsTheNativeType)
{
    const KETypeInfo* info = PlainType();
    ASSERT_EQ(info, KETypeGetInfo(kPlainId));
    EXPECT_EQ(info->id, kPlainId);
    EXPECT_EQ(info->flags, 0);
    EXPECT_EQ(info->name, "Invalid"); // the table has no name for this id, as for 408 or 1020
    // Registering with just an id and flags installs no create function.
    EXPECT_EQ(info->Create, nullptr);

    EXPECT_EQ(KETypeOf<PlainValue>(), kPlainId);
    EXPECT_EQ(KETypeOf<const PlainValue>(), kPlainId);
    EXPECT_EQ(KETypeOf<NeverRegistered>(), 0);

    const KETypeInfo* shade = ke::test::TestShadeType();
    EXPECT_EQ(shade->flags, 1);
    EXPECT_EQ(KETypeOf<ke::test::TestShade>(), ke::test::kTestEnumId);
}

TEST_F(KETypeRegistry, ClaimingRefusesTakenAndOutOfRangeIds)
{
    PlainType();
    EXPECT_EQ(ThrownMessage([] { KETypeRegister<NeverRegistered>(kPlainId, 0); }),
              "KETypeRegType: KEType already registered: Invalid");
    EXPECT_EQ(KETypeOf<NeverRegistered>(), 0); // a refused registration binds nothing

    EXPECT_EQ(ThrownMessage([] { KETypeRegType(1300); }), "KETypeRegType: KEType out of range");
    // The refused claim also leaves the log line of the failed record lookup.
    EXPECT_TRUE(Logged("KETypeGetInfo - Invalid Type"));

    // A claimed record stays free until its id is stored, but a name set on
    // it already blocks a second claim.
    KETypeInfo* namedOnly = KETypeGetInfo(kNamedOnlyId);
    // CheckRegisteredTellsWhatIsMissing may have named the record already, and claiming it again
    // would throw.
    if (namedOnly->name.empty())
        KETypeRegType(kNamedOnlyId)->name = "HalfDone";
    EXPECT_EQ(ThrownMessage([] { KETypeRegType(kNamedOnlyId); }),
              "KETypeRegType: KEType already registered with name: HalfDone");
}

TEST_F(KETypeRegistry, CheckRegisteredTellsWhatIsMissing)
{
    PlainType();
    KETypeInfo* namedOnly = KETypeGetInfo(kNamedOnlyId);
    if (namedOnly->name.empty())
        KETypeRegType(kNamedOnlyId)->name = "HalfDone";
    KETypeInfo* idOnly = KETypeGetInfo(kIdOnlyId);
    if (idOnly->id == 0)
        KETypeRegType(kIdOnlyId)->id = kIdOnlyId;

    // The id is tested before the rest: a record whose id is still 0 gets the "Invalid" message
    // whether or not it has a name, while one with only its id stored gets "not registered!".
    const struct
    {
        KEType id;
        const char* message;
    } cases[] = {
        {kPlainId, "no throw"},
        {kNeverRegisteredId, "KEType is Invalid. Forgot to register this type?"},
        {kNamedOnlyId, "KEType is Invalid. Forgot to register this type?"},
        {kIdOnlyId, "KEType not registered! Forgot to register this type?"},
        {1300, "KEType out of range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThrownMessage([&] { KETypeCheckRegistered(c.id); }), c.message) << c.id;
}

TEST_F(KETypeRegistry, EnumValuesKeepEveryRegistrationAndTheLaterName)
{
    static KETypeInfo* const info = []
    {
        KETypeInfo* registered = KETypeRegister<TwoNames>(kTwoNamesId, 1);
        KETypeRegEnumValues(registered, "one", TwoNames::One, "other", TwoNames::One);
        return registered;
    }();
    // Two names for the value 1 leave two entries in the list and two in the map by name, but a
    // single one in the map by value, where "other" replaces "one".
    EXPECT_EQ(info->enumValues, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(info->enumNameByValue.at(1), "other");
    EXPECT_EQ(info->enumValueByName.at("one"), 1);
    EXPECT_EQ(info->enumValueByName.at("other"), 1);
}

TEST_F(KETypeRegistry, EnumValuesWidenByTheirUnderlyingSign)
{
    static KETypeInfo* const wide = []
    {
        KETypeInfo* registered = KETypeRegister<Wide>(kWideningId, 1);
        KETypeRegEnumValues(registered, "Top", Wide::Top);
        return registered;
    }();
    // 0xFFFFFFFF keeps its unsigned value in the 64-bit map, whereas the int8_t value -1 below
    // stays -1 and does not turn into 255.
    EXPECT_EQ(wide->enumValueByName.at("Top"), 4294967295);
    EXPECT_EQ(ke::test::TestShadeType()->enumValueByName.at("Dark"), -1);
    EXPECT_EQ(ke::test::TestShadeType()->enumValues, (std::vector<int64_t>{-1, 0, 1}));
}

TEST(KETypeComponents, OnlyTheComponentsThatObjectsTake)
{
    for (KEType id : {617, 701, 703, 705, 710})
        EXPECT_TRUE(KETypeIsComponent(id)) << id;
    // Holds close neighbours of the accepted ids, such as 700, 702 and 711, so a test by range
    // would fail. 1300 has no record and must still give a plain false.
    for (KEType id : {0, 609, 700, 702, 711, 712, 1300})
        EXPECT_FALSE(KETypeIsComponent(id)) << id;
}
} // namespace
