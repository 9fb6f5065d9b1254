/*
 * Checks the Lua face of Mat3 and Mat4 by running small scripts and comparing each outcome with an
 * expected value or error text. Every test hands a Lua table of rows to ExpectCases, which wraps
 * it in a function where NOMATCH is a local holding the overload error, so rows can name it bare.
 * A row gives either a plain expression or statements ending in return, then the value, an exact
 * error, or a part of one. The fixture's SetUp runs before each test, so the bindings, the near
 * helpers and the docs table are in place by then.
 */
#include "LuaMatrixFixture.h"

#include <gtest/gtest.h>

namespace
{
// Adds nothing to the fixture; it exists so that the tests are grouped under their own suite name.
class LuaMatrixTest : public ke::test::LuaMatrixFixture
{
};

// Covers the ways to build a Mat3 and its text form. One number goes on the diagonal, nine numbers
// fill the rows in order, and three vectors become the three rows. Integer and float vectors may
// not be mixed in one call, and a numeric string is not taken as a number.
TEST_F(LuaMatrixTest, Mat3ConstructionAndText)
{
    // From a Mat4 the fourth column and fourth row are dropped, so 1 to 16 gives 1, 2, 3, 5, 6, 7,
    // 9, 10, 11. From a quaternion, each row is the image of an axis: a quarter turn about z sends
    // x to y, hence a first row of 0, 1, 0. The copy row clears a row of the copy and still reads
    // 1 from the source, which shows that they share no storage.
    ExpectCases(R"lua({
        { "Mat3() == Mat3(1)", true }, { "Mat3.new() == Mat3()", true },
        { "Mat3(2) == Mat3(2, 0, 0, 0, 2, 0, 0, 0, 2)", true },
        { "Mat3(0):IsZero() and Mat3(0):IsSingular()", true },
        { "Mat3(Vec3i(1, 2, 3), Vec3i(4, 5, 6), Vec3i(7, 8, 9)) == Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)", true },
        { "Mat3(Vec3(1, 2, 3), Vec4(4, 5, 6, 0), Color(7, 8, 9, 1)) == Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)", true },
        { "Mat3(Vec3(1, 2, 3), Vec3i(4, 5, 6), Vec3(7, 8, 9))", error = NOMATCH },
        { "Mat3(1, 2)", error = NOMATCH }, { "Mat3('1')", error = NOMATCH },
        { "Mat3(Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)) == Mat3(1, 2, 3, 5, 6, 7, 9, 10, 11)", true },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); local c = Mat3(m); c[1] = Vec3(); return m[1].x", 1.0 },
        { "nearRows(Mat3(Quat.AngleAxis(90, Vec3(0, 0, 1))), {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}})", true },
        { "tostring(Mat3())", "Mat3(1,0,0,0,1,0,0,0,1)" },
        { "tostring(Mat3(0.5, -0.0, 1e20, 0.1, 2, 3, 4, 5, 6))", "Mat3(0.5,-0,1e+20,0.1,2,3,4,5,6)" },
        { "Mat3.ketype", 122 }, { "Mat3().ketypestr", "Mat3" },
    })lua");
}

// Separates the methods that change the matrix and return the same object (Transpose, Invert) from
// those that leave it alone and return a new one (GetTransposed, GetInverted, Copy). Scripts chain
// on the former, so rawequal is used to check identity, which == would not tell apart from an
// equal copy.
TEST_F(LuaMatrixTest, Mat3MethodsReturnSelfOrNewValues)
{
    // The determinant row works out as 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
    // Inverting a singular matrix raises no error: the zero matrix gives NaN elements, and the
    // source keeps its zeros. IsIdentity allows a tiny deviation, accepting 1e-21 off the diagonal
    // but not 1e-6. The last row calls through the class table with a Mat4, so it is the type
    // check on self that fails.
    ExpectCases(R"lua({
        { "Mat3(1, 2, 3, 4, 5, 6, 7, 8, 10):GetDeterminant()", -3.0 },
        { "local z = Mat3(0); local i = z:GetInverted(); return i:IsAnyNaN() and z:IsZero()", true },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); local t = m:Transpose(); return rawequal(t, m) and m == Mat3(1, 4, 7, 2, 5, 8, 3, 6, 9)", true },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); local t = m:Transpose(); t[1] = Vec3(); return m[1].y", 0.0 },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); return m:GetTransposed() == Mat3(1, 4, 7, 2, 5, 8, 3, 6, 9) and m[1].y == 2", true },
        { "local m = Mat3(2, 0, 0, 0, 4, 0, 0, 0, 8); local i = m:Invert(); return rawequal(i, m) and m == Mat3(0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125)", true },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 10); return nearRows(m:Transpose():Invert(), {{-2/3, -2/3, 1}, {-4/3, 11/3, -2}, {1, -2, 1}}, 1e-5)", true },
        { "Mat3():IsIdentity()", true }, { "Mat3(1, 1e-21, 0, 0, 1, 0, 0, 0, 1):IsIdentity()", true },
        { "Mat3(1, 1e-6, 0, 0, 1, 0, 0, 0, 1):IsIdentity()", false },
        { "Mat3(-0.0):IsZero()", true }, { "Mat3(0/0):IsAnyNaN()", true }, { "Mat3():IsAnyNaN()", false },
        { "local m = Mat3(); local c = m:Copy(); c[1] = Vec3(); return m == Mat3() and not rawequal(m, c)", true },
        { "Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9):IsSingular()", true },
        { "Mat3.GetDeterminant(Mat4())", errorHas = "value at this index does not properly reflect the desired type" },
    })lua");
}

// Rows can be reached by number or by name, and both ways use the same storage: xaxis and row1 are
// row 1, zaxis and row3 are row 3. Reading gives a copy, so a script has to assign a whole row to
// change the matrix.
TEST_F(LuaMatrixTest, Mat3RowsByPropertyAndByIndex)
{
    // Setting m[2].x to 5 changes just the temporary row, and m[2].x still reads 4. An index must
    // have Lua's integer subtype, so 1.0 is refused although it equals 1, and an unknown name such
    // as foo ends in the same message. On assignment the value is checked before the range: m[5] =
    // 7 complains about the value, not the index. The pcall row proves that a refused write leaves
    // the matrix unchanged.
    ExpectCases(R"lua({
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); return m[2] == Vec3(4, 5, 6)", true },
        { "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); m[2].x = 5; return m[2].x", 4.0 },
        { "local m = Mat3(); m[2] = Vec4(1, 2, 3, 4); return m[2] == Vec3(1, 2, 3)", true },
        { "local m = Mat3(); m[3] = Color(0.5, 1, 2, 3); return m[3] == Vec3(0.5, 1, 2)", true },
        { "Mat3()[4]", error = "Invalid index. Valid index is 1, 2 or 3" },
        { "Mat3()[0]", error = "Invalid index. Valid index is 1, 2 or 3" },
        { "Mat3()[1.0]", error = "Invalid index. Must be an integer" },
        { "Mat3().foo", error = "Invalid index. Must be an integer" },
        { "local m = Mat3(); m[2] = 7", error = "Invalid value. Must be a Vec3f" },
        { "local m = Mat3(); m[5] = 7", error = "Invalid value. Must be a Vec3f" },
        { "local m = Mat3(); m[1.5] = Vec3()", error = "Invalid index. Must be an integer" },
        { "local m = Mat3(); m[4] = Vec3()", error = "Invalid index. Valid index is 1, 2 or 3" },
        { "local m = Mat3(); pcall(function() m[4] = Vec3(9) end); pcall(function() m[1] = 9 end); return m == Mat3()", true },
        { "local m = Mat3(); m.xaxis = Vec3(1, 2, 3); return m.row1 == Vec3(1, 2, 3) and m[1] == Vec3(1, 2, 3)", true },
        { "local m = Mat3(); m.row3 = Vec4(7, 8, 9, 10); return m.zaxis == Vec3(7, 8, 9)", true },
        { "local m = Mat3(); local r = m.yaxis; r.x = 5; return m.yaxis == Vec3(0, 1, 0)", true },
        { "local m = Mat3(); m.xaxis = 4", errorHas = "expected Vec3, Vec4 or Color" },
    })lua");
}

// Operators with a number work on each element, on either side of the sign, while matrix times
// matrix is the row by column product and matrix over matrix multiplies by the inverse.
TEST_F(LuaMatrixTest, Mat3Operators)
{
    // 2 - Mat3() gives 1 on the diagonal and 2 elsewhere, and 1 / Mat3() is a reciprocal per
    // element, with infinity where the element is 0, not an inverse. In the product, row 1, 2, 3
    // times column 2, 0, 3 gives 2 + 0 + 9 = 11. Lua calls an equality metamethod only for two
    // tables or two userdata, so comparing with 1 is plainly false, whereas comparing with a Mat4
    // reaches the binding and raises its type error.
    ExpectCases(R"lua({
        { "2 - Mat3() == Mat3(1, 2, 2, 2, 1, 2, 2, 2, 1)", true },
        { "Mat3() - 2 == Mat3(-1, -2, -2, -2, -1, -2, -2, -2, -1)", true },
        { "local r = 1 / Mat3(); return r[1].x == 1 and r[1].y == math.huge", true },
        { "Mat3() + Mat3() == Mat3(2)", true }, { "1 + Mat3() == Mat3() + 1", true },
        { "Mat3(3) * 2 == Mat3(6) and 2 * Mat3(3) == Mat3(6)", true }, { "Mat3(3) / 2 == Mat3(1.5)", true },
        { "-Mat3() == Mat3(-1)", true },
        { "local a = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 10); local b = Mat3(2, 0, 1, 0, 1, 0, 3, 0, 1); return a * b == Mat3(11, 2, 4, 26, 5, 10, 44, 8, 17)", true },
        { "local a = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 10); local b = Mat3(2, 0, 1, 0, 1, 0, 3, 0, 1); return a / b == a * b:GetInverted()", true },
        { "Vec3(1, 2, 3) * Mat3()", error = NOMATCH },
        { "Mat3(1, 0, 0, 0, 1, 0, 0, 0, 0/0) == Mat3(1, 0, 0, 0, 1, 0, 0, 0, 0/0)", false },
        { "Mat3() == 1", false },
        { "Mat3() == Mat4()", errorHas = "value at this index does not properly reflect the desired type" },
        { "Mat3() % 2", errorHas = "attempt to perform arithmetic" },
        { "Mat3() * 'x'", error = NOMATCH },
    })lua");
}

// Covers building a Mat4, its rows, and the translation property, which is a view of the first
// three components of row 4. Mat4(5) fills the whole diagonal including the last element, while
// Scaling keeps that element at 1.
TEST_F(LuaMatrixTest, Mat4ConstructionRowsAndText)
{
    // Named properties and indices differ on purpose in these rows. Assigning a Vec4 to
    // translation, or a Color to row2, changes three components and keeps the old w: Mat4(2) given
    // 7, 8, 9, 5 ends with row 4 as 7, 8, 9, 2. Assigning to m[4] writes all four, so w becomes 5,
    // and a Vec3 is refused there. Reading translation gives a Vec3 and reading m[4] a Vec4, which
    // the metatable row checks.
    ExpectCases(R"lua({
        { "Mat4() == Mat4(1)", true }, { "Mat4(5)[4].w", 5.0 }, { "Mat4.Scaling(5, 5, 5)[4].w", 1.0 },
        { "Mat4.Scaling(Vec3(2, 3, 4)) == Mat4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)", true },
        { "local m = Mat4(Mat3(2)); return m[1].x == 2 and m[4] == Vec4(0, 0, 0, 1) and m[3].w == 0", true },
        { "Mat4(Vec4(1, 2, 3, 4), Vec4(), Vec4(), Color(1, 2, 3, 4))[4] == Vec4(1, 2, 3, 4)", true },
        { "Mat4(Vec3(), Vec3(), Vec3(), Vec3())", error = NOMATCH }, { "Mat4(1, 2, 3)", error = NOMATCH },
        { "nearRows(Mat4(Quat.AngleAxis(90, Vec3(0, 0, 1))), {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})", true },
        { "local m = Mat4(7); return Mat4(m) == m and not rawequal(Mat4(m), m)", true },
        { "tostring(Mat4())", "Mat4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)" },
        { "Mat4.ketype", 123 }, { "Mat4().ketypestr", "Mat4" },
        { "local t = Mat4.Translation(1, 2, 3); return t[4] == Vec4(1, 2, 3, 1) and t.translation == Vec3(1, 2, 3)", true },
        { "getmetatable(Mat4().translation) == Vec3 and getmetatable(Mat4()[4]) == Vec4", true },
        { "Mat4.Translation(Vec3(1, 2, 3)) == Mat4.Translation(1, 2, 3)", true },
        { "local m = Mat4(2); m.translation = Vec4(7, 8, 9, 5); return m[4] == Vec4(7, 8, 9, 2)", true },
        { "local m = Mat4(2); m[4] = Vec4(7, 8, 9, 5); return m[4] == Vec4(7, 8, 9, 5)", true },
        { "local m = Mat4(); m.row2 = Color(1, 2, 3, 4); return m.yaxis == Vec3(1, 2, 3) and m[2].w == 0", true },
        { "local m = Mat4(); m[4] = Vec3(1, 2, 3)", errorHas = "Invalid value" },
        { "local m = Mat4(); m[5] = Vec4()", errorHas = "Invalid index" },
        { "Mat4()[5]", errorHas = "Invalid index" }, { "Mat4()[0]", errorHas = "Invalid index" },
        { "Mat4()[1.5]", error = "Invalid index. Must be an integer" },
        { "local m = Mat4(); m[1.5] = Vec4()", error = "Invalid index. Must be an integer" },
        { "local m = Mat4(); pcall(function() m[4] = Vec3(1, 2, 3) end); return m == Mat4()", true },
    })lua");
}

// Pins the conventions that scripts depend on: angles in degrees, translation in row 4, and
// products in which the left factor acts first on a row vector. Translation(1, 2, 3) * Scaling(2,
// 2, 2) thus has 2, 4, 6, 1 as its fourth row, because the offset is scaled too.
TEST_F(LuaMatrixTest, Mat4BuildersMethodsAndOperators)
{
    // RotationXYZ equals Z * Y * X as written, and RotationYawPitchRoll takes its angles for y, x
    // and z and equals Z * X * Y. nearRows compares only the rows it is given, so a list of one
    // row checks just the first. Perspective and Ortho map depth to -1 through 1: with near 1 and
    // far 3 the perspective terms are -(3+1)/(3-1) = -2 and -2*3*1/(3-1) = -3. The 1 + 2^-23 row
    // is the next float above 1, which IsIdentity already rejects.
    ExpectCases(R"lua({
        { "nearRows(Mat4.RotationXYZ(90, 0, 0), {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}})", true },
        { "Mat4.RotationXYZ(Vec3(10, 20, 30)) == Mat4.RotationXYZ(10, 20, 30)", true },
        { "nearMat(Mat4.RotationXYZ(10, 20, 30), Mat4.RotationXYZ(0, 0, 30) * Mat4.RotationXYZ(0, 20, 0) * Mat4.RotationXYZ(10, 0, 0))", true },
        { "nearMat(Mat4.RotationYawPitchRoll(10, 20, 30), Mat4.RotationXYZ(0, 0, 30) * Mat4.RotationXYZ(20, 0, 0) * Mat4.RotationXYZ(0, 10, 0))", true },
        { "Mat4.RotationYawPitchRoll(Vec3(10, 20, 30)) == Mat4.RotationYawPitchRoll(10, 20, 30)", true },
        { "nearRows(Mat4.RotationYawPitchRoll(90, 0, 0), {{0, 0, -1}})", true },
        { "nearRows(Mat4.RotationXYZ(0, 0, 90), {{0, 1, 0}})", true },
        { "Mat4.LookAt(Vec3(0, 0, 5), Vec3(0, 0, 0), Vec3(0, 1, 0)) == Mat4.Translation(0, 0, -5)", true },
        { "Mat4.LookAt(Vec3(0, 0, 5), Vec3(0, 0, 0), 1)", errorHas = "expected Vec3, Vec4 or Color" },
        { "local p = Mat4.Perspective(90, 1, 1, 3); return nearRows(p, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -2, -1}, {0, 0, -3, 0}}, 1e-6) and p[3].z == -2 and p[4].w == 0", true },
        { "local o = Mat4.Ortho(-2, 2, -1, 1, 1, 3); return o[1].x == 0.5 and o[2].y == 1 and o[3].z == -1 and o[4].z == -2 and o[4].w == 1", true },
        { "Mat4.Ortho(1, 2, 3, 4, 5)", errorHas = "not a numeric type" },
        { "Mat4(0):GetInverted():IsAnyNaN()", true },
        { "local m = Mat4.Translation(1, 2, 3) * Mat4.RotationXYZ(10, 20, 30); return rawequal(m:Invert(), m)", true },
        { "local m = Mat4.Translation(1, 2, 3) * Mat4.RotationXYZ(10, 20, 30); local c = m:Copy(); m:Invert():Invert(); return nearMat(m, c) and m ~= Mat4()", true },
        { "local m = Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); return rawequal(m:Transpose(), m) and m[1] == Vec4(1, 5, 9, 13)", true },
        { "Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16):GetTransposed()[4] == Vec4(4, 8, 12, 16)", true },
        { "Mat4(2):GetDeterminant()", 16.0 }, { "Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16):IsSingular()", true },
        { "Mat4():IsIdentity()", true },
        { "Mat4(1, 0, 0, 0, 0, 1, 1e-21, 0, 0, 0, 1, 0, 0, 0, 0, 1):IsIdentity()", true },
        { "Mat4(1 + 2^-23, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1):IsIdentity()", false },
        { "Mat4(0/0):IsIdentity()", false }, { "Mat4(-0.0):IsZero()", true },
        { "Mat4() * 2 == Mat4(2) and 2 * Mat4() == Mat4(2)", true },
        { "Mat4() + 1 == 1 + Mat4() and (Mat4() - 1)[1].x == 0 and (1 - Mat4())[1].y == 1", true },
        { "(1 / Mat4(2))[1].x == 0.5 and (Mat4(2) / 4)[2].y == 0.5", true }, { "-Mat4() == Mat4(-1)", true },
        { "local a = Mat4.Translation(1, 2, 3); local b = Mat4.RotationXYZ(0, 90, 0) * Mat4(2); return a / b == a * b:GetInverted()", true },
        { "local a = Mat4.Translation(1, 2, 3); local b = Mat4.Scaling(2, 2, 2); return (a * b)[4] == Vec4(2, 4, 6, 1)", true },
        { "Mat4() * Vec4()", error = NOMATCH }, { "Mat4() == Mat3()", errorHas = "does not properly reflect" },
    })lua");
}

// Checks the documentation gathered while the classes were bound. Entries are read by position, so
// adding, removing or reordering a documented member shifts the numbers used here as well as the
// counts.
TEST_F(LuaMatrixTest, DocumentationRecords)
{
    // The Mat3 properties hold both sets of row names, three axis names and three row names, which
    // is why row1 stands at position 4. Constructor 2 is the one listing every element: 9
    // parameters for Mat3 and 16 for Mat4.
    ExpectCases(R"lua({
        { "#docs.Classes.Mat3.constructors", 7 }, { "#docs.Classes.Mat3.constructors[2].params", 9 },
        { "docs.Classes.Mat3.constructors[1].params[1].name", "scalar" },
        { "docs.Classes.Mat3.constructors[4].params[1].type", "Vec3i" },
        { "#docs.Classes.Mat3.properties", 6 }, { "docs.Classes.Mat3.properties[4].name", "row1" },
        { "docs.Classes.Mat3.properties[1].description", "Row 1 of the matrix" },
        { "#docs.Classes.Mat3.functions", 10 }, { "docs.Classes.Mat3.functions[8].description", "Returns a copy of the matrix." },
        { "#docs.Classes.Mat3.operators", 19 }, { "docs.Classes.Mat3.operators[8].params[1].type", "Vec3" },
        { "docs.Classes.Mat3.operators[17].description", "Get a row of the matrix by index. Valid indices are 1, 2, or 3." },
        { "#docs.Classes.Mat4.constructors", 6 }, { "#docs.Classes.Mat4.constructors[2].params", 16 },
        { "#docs.Classes.Mat4.properties", 8 }, { "docs.Classes.Mat4.properties[4].name", "translation" },
        { "docs.Classes.Mat4.properties[4].type", "Vec4" },
        { "#docs.Classes.Mat4.functions", 21 }, { "docs.Classes.Mat4.functions[19].name", "LookAt" },
        { "#docs.Classes.Mat4.operators", 17 }, { "docs.Classes.Mat4.operators[13].name", "__index" },
        { "docs.Classes.Mat4.onServer and docs.Classes.Mat4.onClient", true },
    })lua");
}
} // namespace
