// The stream text forms of the vector, matrix and colour values.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
// Uses a fresh stream with default formatting, so numbers show six significant digits and bools
// print as 1 or 0. For example, 1234567.0 becomes 1.23457e+06.
template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

TEST(TextFormsTest, VectorsPrintTheirComponentsInBrackets)
{
    EXPECT_EQ(Text(TVector2<int>{3, -4}), "[3, -4]");
    EXPECT_EQ(Text(TVector2<float>{0.5f, 1.0f}), "[0.5, 1]");
    EXPECT_EQ(Text(TVector3<double>{1234567.0, 0.1, 0.0000001}), "[1.23457e+06, 0.1, 1e-07]");
    EXPECT_EQ(Text(TVector2<bool>{true, false}), "[1, 0]");
    // 4000000000 exceeds the int range, so a signed conversion would print a negative number.
    EXPECT_EQ(Text(TVector3<unsigned int>{4000000000u, 0, 7}), "[4000000000, 0, 7]");
    EXPECT_EQ(Text(TVector4<int>{1, 2, 3, -4}), "[1, 2, 3, -4]");
    EXPECT_EQ(Text(TVector4<double>{0.25, 0, 1e6, -2}), "[0.25, 0, 1e+06, -2]");
}

TEST(TextFormsTest, MatricesPrintOneLinePerRow)
{
    // A default-constructed matrix is the identity, and each row, the last included, ends with a
    // newline.
    EXPECT_EQ(Text(TMatrix3<float>()), "[1, 0, 0]\n[0, 1, 0]\n[0, 0, 1]\n");
    TMatrix4<double> m;
    // The arguments are row, then column, so 7.5 starts the fourth line.
    m(3, 0) = 7.5;
    EXPECT_EQ(Text(m), "[1, 0, 0, 0]\n[0, 1, 0, 0]\n[0, 0, 1, 0]\n[7.5, 0, 0, 1]\n");
    TMatrix3x4<float> rows;
    rows(0, 3) = -2;
    EXPECT_EQ(Text(rows), "[1, 0, 0, -2]\n[0, 1, 0, 0]\n[0, 0, 1, 0]\n");
}

TEST(TextFormsTest, ColoursPrintTheirNameAndNumbers)
{
    EXPECT_EQ(Text(ke::Colori{255, 128, 0, 255}), "Color(255, 128, 0, 255)");
    EXPECT_EQ(Text(ke::ColorHSL{0.5f, 1.0f, 0.25f}), "ColorHSL(0.5, 1, 0.25)");
}
} // namespace
