/*
 * Checks the storage, arithmetic, comparison and printing of the two-, three- and four-component
 * vectors over several element types. Binary tests save to an XFile and compare bytes, or load
 * back and look at the cursor. Tree tests use one XNode child per component. Arithmetic tests
 * build tables of computed and expected vectors and compare them bit by bit, because operator==
 * treats -0 and 0 as equal and would hide a wrong sign of zero.
 */
#include "Core/Math/Vector.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{
template <typename V>
size_t SavedSize(const V& value)
{
    ke::XFile file;
    value.SaveXFile(file);
    return file.data.size();
}

// V must be default-constructible. Besides returning the loaded value, this checks that the load
// consumed each byte the save wrote, so a size mismatch between the two shows even when the values
// agree.
template <typename V>
V RoundTrip(const V& value)
{
    ke::XFile file;
    value.SaveXFile(file);
    V loaded;
    loaded.LoadXFile(file);
    EXPECT_EQ(file.Remaining(), 0u);
    return loaded;
}

TEST(VectorTest, BinaryFormIsTheRawComponents)
{
    EXPECT_EQ(SavedSize(TVector2<int>{}), 8u);
    EXPECT_EQ(SavedSize(TVector2<float>{}), 8u);
    EXPECT_EQ(SavedSize(TVector2<double>{}), 16u);
    // A bool takes one byte, so these vectors are as many bytes long as they have components.
    EXPECT_EQ(SavedSize(TVector2<bool>{}), 2u);
    EXPECT_EQ(SavedSize(TVector3<int>{}), 12u);
    EXPECT_EQ(SavedSize(TVector3<float>{}), 12u);
    EXPECT_EQ(SavedSize(TVector3<double>{}), 24u);
    EXPECT_EQ(SavedSize(TVector3<bool>{}), 3u);
    EXPECT_EQ(SavedSize(TVector4<int>{}), 16u);
    EXPECT_EQ(SavedSize(TVector4<float>{}), 16u);
    EXPECT_EQ(SavedSize(TVector4<double>{}), 32u);
    EXPECT_EQ(SavedSize(TVector4<bool>{}), 4u);

    ke::XFile file;
    TVector3<int>{1, -2, 0x01020304}.SaveXFile(file);
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end. Components are little-endian: -2 is fe ff ff ff, and 0x01020304 is 04 03 02 01.
    EXPECT_EQ(file.data, std::string("\x01\x00\x00\x00\xfe\xff\xff\xff\x04\x03\x02\x01", 12));
    ke::XFile bools;
    TVector3<bool>{true, false, true}.SaveXFile(bools);
    EXPECT_EQ(bools.data, std::string("\x01\x00\x01", 3));

    EXPECT_EQ(RoundTrip(TVector2<double>{0.1, -2.5}), (TVector2<double>{0.1, -2.5}));
    EXPECT_EQ(RoundTrip(TVector3<bool>{true, false, true}), (TVector3<bool>{true, false, true}));
    EXPECT_EQ(RoundTrip(TVector4<float>{1.5f, -0.0f, 3e38f, 4.0f}), (TVector4<float>{1.5f, -0.0f, 3e38f, 4.0f}));
}

TEST(VectorTest, UnsignedVectorsWriteTheirRawComponents)
{
    EXPECT_EQ(SavedSize(TVector2<unsigned int>{1, 2}), 8u);
    EXPECT_EQ(SavedSize(TVector3<unsigned int>{1, 2, 3}), 12u);
    EXPECT_EQ(SavedSize(TVector4<unsigned int>{1, 2, 3, 4}), 16u);

    ke::XFile file;
    TVector2<unsigned int>{0xfffffffeu, 0x01020304u}.SaveXFile(file);
    EXPECT_EQ(file.data, std::string("\xfe\xff\xff\xff\x04\x03\x02\x01", 8));

    EXPECT_EQ(RoundTrip(TVector3<unsigned int>{4294967295u, 0, 7}), (TVector3<unsigned int>{4294967295u, 0, 7}));
    EXPECT_EQ(RoundTrip(TVector4<unsigned int>{1, 2, 3, 4}), (TVector4<unsigned int>{1, 2, 3, 4}));

    // Eight bytes would fill two of the three components. The cursor stays at 0 and the value is
    // unchanged, so a vector is loaded whole or not at all.
    ke::XFile shortFile;
    shortFile.WriteUInt32(7);
    shortFile.WriteUInt32(8);
    TVector3<unsigned int> value{5, 6, 7};
    EXPECT_THROW(value.LoadXFile(shortFile), std::runtime_error);
    EXPECT_EQ(value, (TVector3<unsigned int>{5, 6, 7}));
    EXPECT_EQ(shortFile.pos, 0u);
}

TEST(VectorTest, ShortBinaryLoadThrowsAndConsumesNothing)
{
    ke::XFile file;
    // One byte short of the 8 that two floats need.
    file.WriteRaw("\x01\x02\x03\x04\x05\x06\x07", 7);
    TVector2<float> value{1.0f, 2.0f};
    try
    {
        value.LoadXFile(file);
        ADD_FAILURE() << "loaded 8 bytes from 7";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(file.pos, 0u);
    EXPECT_EQ(value, (TVector2<float>{1.0f, 2.0f}));

    ke::XFile doubles;
    // One byte short of two doubles. The temporary string lives until the end of the statement, so
    // its data pointer stays valid during the write.
    doubles.WriteRaw(std::string(15, '\0').data(), 15);
    TVector2<double> wide;
    EXPECT_THROW(wide.LoadXFile(doubles), std::runtime_error);
    EXPECT_EQ(doubles.pos, 0u);

    ke::XFile exact;
    TVector4<float>{1, 2, 3, 4}.SaveXFile(exact);
    exact.data.pop_back();
    TVector4<float> four;
    EXPECT_THROW(four.LoadXFile(exact), std::runtime_error);
}

TEST(VectorTest, BoolComponentsReadAnyNonZeroByteAsTrue)
{
    ke::XFile file;
    // The byte 2 must become an ordinary true. Copying it straight into a bool would leave a value
    // that bool cannot hold.
    file.WriteRaw("\x02\x00", 2);
    TVector2<bool> value;
    value.LoadXFile(file);
    EXPECT_EQ(value, (TVector2<bool>{true, false}));
}

TEST(VectorTest, TreeFormWritesTypedChildren)
{
    XNode node;
    // The largest unsigned value shows that components are widened without a sign: it must be
    // stored as 4294967295, not -1.
    TVector4<unsigned int>{4294967295u, 0, 1, 2}.XSer(node);
    ASSERT_EQ(node.children.size(), 4u);
    EXPECT_EQ(node.children[0]->name, "x");
    EXPECT_EQ(node.children[3]->name, "w");
    EXPECT_EQ(node.children[0]->value.GetKind(), XValueKind::Int64);
    EXPECT_EQ(node.children[0]->value.GetInt64(), 4294967295);

    XNode ints;
    TVector2<int>{-1, 2}.XSer(ints);
    EXPECT_EQ(ints.children[0]->value.GetInt64(), -1);

    XNode floats;
    TVector3<float>{0.1f, 0, 0}.XSer(floats);
    EXPECT_EQ(floats.children[0]->value.GetKind(), XValueKind::Double);
    EXPECT_EQ(floats.children[0]->value.GetDouble(), static_cast<double>(0.1f));

    XNode bools;
    TVector2<bool>{true, false}.XSer(bools);
    EXPECT_EQ(bools.children[0]->value.GetKind(), XValueKind::Bool);
    EXPECT_TRUE(bools.children[0]->value.GetBool());
}

TEST(VectorTest, TreeLoadKeepsComponentsWithoutChild)
{
    XNode node;
    node.loading = true;
    // The children are out of order and y is missing, so each component has to be found by name.
    node.AddChild("w").value.SetDouble(4.5);
    node.AddChild("x").value.SetDouble(2.9);
    node.AddChild("z").value.SetInt64(-3);

    TVector4<int> ints{7, 7, 7, 7};
    ints.XSer(node);
    // Doubles are cut toward zero for integer components, 2.9 to 2 and 4.5 to 4, and y keeps its
    // 7.
    EXPECT_EQ(ints, (TVector4<int>{2, 7, -3, 4}));

    TVector4<float> floats{7, 7, 7, 7};
    floats.XSer(node);
    // The integer child -3 also loads into a float component.
    EXPECT_EQ(floats, (TVector4<float>{2.9f, 7, -3, 4.5f}));

    // An integer child keeps its low 32 bits.
    XNode big;
    big.loading = true;
    // 2^32 + 1 leaves 1 in the low 32 bits.
    big.AddChild("y").value.SetInt64(4294967297);
    TVector2<unsigned int> value{5, 5};
    value.XSer(big);
    EXPECT_EQ(value, (TVector2<unsigned int>{5, 1}));
}

// Equal to the bit, so that -0 and 0 differ and the rounding of every
// component is checked.
template <typename V>
bool SameBits(const V& a, const V& b)
{
    // Compares the whole object, so V must hold nothing but its components: padding bytes would be
    // compared too. Unlike ==, this also finds a NaN equal to another with the same bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One row of a table: the result is computed while the table is built, and the label names the row
// if the comparison fails.
template <typename V>
struct ArithmeticCase
{
    const char* what;
    V result;
    V expected;
};

// Taking the array by reference lets the compiler deduce its length, so rows can be added without
// keeping a count.
template <typename V, size_t N>
void ExpectCases(const ArithmeticCase<V> (&cases)[N])
{
    for (const ArithmeticCase<V>& c : cases)
        EXPECT_TRUE(SameBits(c.result, c.expected)) << c.what;
}

// Every float component is the one operation on its components, rounded
// once: 0.1 + 0.2 is not 0.3, and v / 3 is not v * (1 / 3).
TEST(VectorTest, FloatArithmeticIsComponentWise)
{
    using V = TVector3<float>;
    const V a{0.1f, -2.5f, 7.0f};
    const V b{0.2f, 2.5f, -0.5f};
    V compound = a;
    // Rows are evaluated from top to bottom, and the compound rows at the end all change the same
    // variable, so their order matters. Each row copies the value at that moment: z goes 7, 6.5,
    // 7, 28, 3.5. The row for -zero needs a real negation, since 0 - 0 would give +0.
    const ArithmeticCase<V> cases[] = {
        {"a + b", a + b, {0.1f + 0.2f, 0.0f, 6.5f}},
        {"a - b", a - b, {0.1f - 0.2f, -5.0f, 7.5f}},
        {"-a", -a, {-0.1f, 2.5f, -7.0f}},
        {"-zero", -V{}, {-0.0f, -0.0f, -0.0f}},
        {"a * 3", a * 3.0f, {0.1f * 3.0f, -7.5f, 21.0f}},
        {"3 * a", 3.0f * a, {3.0f * 0.1f, -7.5f, 21.0f}},
        {"an int scalar", a * 2, {0.2f, -5.0f, 14.0f}},
        {"a / 3", a / 3.0f, {0.1f / 3.0f, -2.5f / 3.0f, 7.0f / 3.0f}},
        {"a / 0", a / 0.0f,
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::infinity()}},
        {"a += b", compound += b, a + b},
        {"-= b", compound -= b, a + b - b},
        {"*= 4", compound *= 4.0f, (a + b - b) * 4.0f},
        {"/= 8", compound /= 8.0f, (a + b - b) * 4.0f / 8.0f},
    };
    ExpectCases(cases);
    // Checks the variable itself, as the rows above saw just what the operators returned.
    EXPECT_TRUE(SameBits(compound, (a + b - b) * 4.0f / 8.0f));

    using D = TVector2<double>;
    // 1e308 + 1e308 exceeds the largest double and becomes infinity.
    const ArithmeticCase<D> doubles[] = {
        {"double sum", D{0.1, 1e308} + D{0.2, 1e308}, {0.1 + 0.2, std::numeric_limits<double>::infinity()}},
        {"double quotient", D{1.0, -1.0} / 3.0, {1.0 / 3.0, -1.0 / 3.0}},
    };
    ExpectCases(doubles);

    using W = TVector4<float>;
    // The scaling binds first, so {2, 1.5, 1, 0.5} is subtracted.
    const ArithmeticCase<W> fours[] = {
        {"four components", W{1, 2, 3, 4} - W{4, 3, 2, 1} * 0.5f, {-1.0f, 0.5f, 2.0f, 3.5f}},
    };
    ExpectCases(fours);
}

// Integer components divide toward zero, as their element type does.
TEST(VectorTest, IntegerArithmeticIsComponentWise)
{
    using V = TVector3<int>;
    // In the last row -7 / 2 must give -3; rounding down would give -4.
    const ArithmeticCase<V> cases[] = {
        {"sum", V{1, -2, 3} + V{10, 20, -30}, {11, 18, -27}},
        {"difference", V{1, -2, 3} - V{10, 20, -30}, {-9, -22, 33}},
        {"negation", -V{1, -2, 0}, {-1, 2, 0}},
        {"scaled", V{1, -2, 3} * -3, {-3, 6, -9}},
        {"scaled first", 2 * V{1, -2, 3}, {2, -4, 6}},
        {"divided", V{7, -7, 9} / 2, {3, -3, 4}},
    };
    ExpectCases(cases);

    using U = TVector2<unsigned int>;
    // The steps give {6, 2}, then {18, 6}, then {9, 3}.
    U value{10, 3};
    value -= U{4, 1};
    value *= 3;
    value /= 2;
    EXPECT_EQ(value, (U{9, 3}));
    EXPECT_EQ((TVector4<int>{1, 2, 3, 4} + TVector4<int>{4, 3, 2, 1}), (TVector4<int>{5, 5, 5, 5}));
}

TEST(VectorTest, EqualityComparesComponents)
{
    using V = TVector3<float>;
    // Equality follows the element type: the two zeros are equal, and a NaN below makes a vector
    // unequal even to itself.
    EXPECT_TRUE((V{0.0f, 1.0f, 2.0f} == V{-0.0f, 1.0f, 2.0f}));
    EXPECT_FALSE((V{0.0f, 1.0f, 2.0f} == V{0.0f, 1.0f, 2.5f}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE((V{nan, 0.0f, 0.0f} == V{nan, 0.0f, 0.0f}));
}

// The operators and products are constant expressions.
static_assert(TVector3<int>{1, 2, 3} * 2 - TVector3<int>{1, 1, 1} == TVector3<int>{1, 3, 5});
// 4 - 10 + 18 = 12. A wrong result stops the build instead of failing a test run.
static_assert(ke::math::Dot(TVector3<int>{1, 2, 3}, TVector3<int>{4, -5, 6}) == 12);
// Pins the handedness: x cross y is +z, and swapped operands would give -z.
static_assert(ke::math::Cross(TVector3<int>{1, 0, 0}, TVector3<int>{0, 1, 0}) == TVector3<int>{0, 0, 1});

TEST(VectorTest, DotAndCrossSumInComponentOrder)
{
    using V = TVector3<float>;
    const V a{0.1f, 0.2f, 0.3f};
    const V b{0.7f, -0.4f, 1e-8f};
    // The brackets fix the order of the sum, x and y first and then z, because another grouping
    // may round differently.
    EXPECT_EQ(ke::math::Dot(a, b), (0.1f * 0.7f + 0.2f * -0.4f) + 0.3f * 1e-8f);
    const V cross{0.2f * 1e-8f - 0.3f * -0.4f, 0.3f * 0.7f - 0.1f * 1e-8f, 0.1f * -0.4f - 0.2f * 0.7f};
    EXPECT_TRUE(SameBits(ke::math::Cross(a, b), cross));
    // Holds to the bit because no component is zero here. A zero difference would be +0 in both
    // orders, and negating one would give -0.
    EXPECT_TRUE(SameBits(ke::math::Cross(b, a), -ke::math::Cross(a, b)));
}

TEST(VectorTest, StreamsAsBracketedList)
{
    std::ostringstream text;
    // Whole floats print without a decimal point.
    text << TVector3<float>{1.0f, 2.5f, -3.0f};
    EXPECT_EQ(text.str(), "[1, 2.5, -3]");
}
} // namespace
