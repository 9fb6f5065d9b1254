#include "Core/Math/Vector.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
    file.WriteRaw("\x02\x00", 2);
    TVector2<bool> value;
    value.LoadXFile(file);
    EXPECT_EQ(value, (TVector2<bool>{true, false}));
}

TEST(VectorTest, TreeFormWritesTypedChildren)
{
    XNode node;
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
    node.AddChild("w").value.SetDouble(4.5);
    node.AddChild("x").value.SetDouble(2.9);
    node.AddChild("z").value.SetInt64(-3);

    TVector4<int> ints{7, 7, 7, 7};
    ints.XSer(node);
    EXPECT_EQ(ints, (TVector4<int>{2, 7, -3, 4}));

    TVector4<float> floats{7, 7, 7, 7};
    floats.XSer(node);
    EXPECT_EQ(floats, (TVector4<float>{2.9f, 7, -3, 4.5f}));

    // An integer child keeps its low 32 bits.
    XNode big;
    big.loading = true;
    big.AddChild("y").value.SetInt64(4294967297);
    TVector2<unsigned int> value{5, 5};
    value.XSer(big);
    EXPECT_EQ(value, (TVector2<unsigned int>{5, 1}));
}

TEST(VectorTest, StreamsAsBracketedList)
{
    std::ostringstream text;
    text << TVector3<float>{1.0f, 2.5f, -3.0f};
    EXPECT_EQ(text.str(), "[1, 2.5, -3]");
}
} // namespace
