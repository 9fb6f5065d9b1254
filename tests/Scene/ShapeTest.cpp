/*
 * Checks the shapes against values worked out by hand: text and stored forms, copies, bounds,
 * transforms, and the geometry of polyhedra and polygons. The round-trip helpers save a shape and
 * load it into a default one, so a field that is not stored comes back as its default. A
 * polyhedron's side is a plane (x, y, z, w) whose normal points outwards, with x*px + y*py + z*pz
 * + w <= 0 inside. Bounds are integers in the scale passed in; GetBoundsDc has 8192 units to a
 * length of 1.
 */
#include "Scene/Shape.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ThreadCpuTime.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>

namespace
{
using namespace ke::scene;
using Vec3 = TVector3<float>;

std::string Text(const Shape& shape)
{
    std::ostringstream stream;
    stream << shape;
    return stream.str();
}

// A tree as a parsed document has it: the loading flag on every node.
void MarkLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        MarkLoading(*child);
}

// XSer both writes and reads, depending on the node's loading flag: the new node takes the
// source's values, MarkLoading turns it round, and the second call reads them. The source is not
// const because the same method could load into it.
template <typename T>
T TreeRoundTrip(T& source)
{
    XNode node;
    source.XSer(node);
    MarkLoading(node);
    T loaded;
    loaded.XSer(node);
    return loaded;
}

template <typename T>
T BinaryRoundTrip(const T& source)
{
    ke::XFile file;
    source.XSave(file);
    // Loading starts at pos, so the file is rewound first. Nothing may remain afterwards, or XLoad
    // would have read less than XSave wrote.
    file.pos = 0;
    T loaded;
    loaded.XLoad(file);
    EXPECT_EQ(file.Remaining(), 0u);
    return loaded;
}

void ExpectBox(const AABB3i& box, std::array<int32_t, 6> expected)
{
    EXPECT_EQ((std::array<int32_t, 6>{box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}), expected);
}

// {1, 0, 0, -0.5} is the plane x = 0.5, so the cube has edge 1 around the origin. Tests rely on
// the order +x, -x, +y, -y, +z, -z when they pick sides by index.
PolyhedronShape UnitCube()
{
    PolyhedronShape cube;
    cube.sides = {{1, 0, 0, -0.5}, {-1, 0, 0, -0.5}, {0, 1, 0, -0.5}, {0, -1, 0, -0.5}, {0, 0, 1, -0.5}, {0, 0, -1, -0.5}};
    return cube;
}

TEST(ShapeTest, DefaultsAndTextForms)
{
    // The text puts w before the vector part, while Quatf's own order is x, y, z, w.
    EXPECT_EQ(Text(BoxShape()), "Box(pos=[0, 0, 0], size=[1, 1, 1], rot={ 1, [0, 0, 0] })");
    EXPECT_EQ(Text(SphereShape()), "Sphere(pos=[0, 0, 0], radius=0.5)");
    // The second radius prints as 0.5 although none is set: GetRadius2 falls back to the first.
    EXPECT_EQ(Text(CapsuleShape()),
              "Capsule(pos1=[0, 0, 0], pos2=[2, 0, 0], radius1=0.5, radius2=0.5, useShellPositions=0)");
    EXPECT_EQ(Text(CylinderShape({0, 0, 0}, {0, 1, 0}, 0.25f, 1.0f)),
              "Cylinder(pos1=[0, 0, 0], pos2=[0, 1, 0], radius1=0.25, radius2=1)");
    EXPECT_EQ(Text(PolygonShape()), "Polygon([  ])");
    PolygonShape polygon;
    polygon.points = {{0, 0, 0}, {1.5f, 0, 0}};
    EXPECT_EQ(Text(polygon), "Polygon([ [0, 0, 0], [1.5, 0, 0] ])");
    PolyhedronShape two;
    two.sides = {{1, 0, 0, -0.5}, {0, 1, 0, 2}};
    // The position is set to show that the text leaves it out.
    two.pos = {7, 7, 7};
    EXPECT_EQ(Text(two), "Polyhedron([ [1, 0, 0, -0.5], [0, 1, 0, 2] ])");

    EXPECT_FALSE(CapsuleShape().hasRadius2);
    EXPECT_FALSE(CapsuleShape({0, 0, 0}, {1, 0, 0}, 0.25f).hasRadius2);
    EXPECT_EQ(CapsuleShape({0, 0, 0}, {1, 0, 0}, 0.25f).GetRadius2(), 0.25f);
    EXPECT_EQ(BoxShape(Vec3{1, 2, 3}).size, (Vec3{1, 1, 1}));
}

TEST(ShapeTest, ConstructorsRefuseNaNButTakeInfinities)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string text = "Shape: NaN in constructor arguments";
    EXPECT_EQ(ke::test::ThrownMessage([&] { BoxShape({0, 0, 0}, {1, nan, 1}); }), text);
    EXPECT_EQ(ke::test::ThrownMessage([&] { BoxShape({0, 0, 0}, ke::Quatf{0, 0, 0, nan}, {1, 1, 1}); }), text);
    EXPECT_EQ(ke::test::ThrownMessage([&] { SphereShape({0, 0, 0}, nan); }), text);
    EXPECT_EQ(ke::test::ThrownMessage([&] { CapsuleShape({0, 0, 0}, {1, 0, 0}, 0.5f, nan); }), text);
    EXPECT_EQ(ke::test::ThrownMessage([&] { CylinderShape({nan, 0, 0}, {1, 0, 0}); }), text);
    // ThrownMessage gives "no throw" when the call succeeds. Since infinities get through here,
    // the bounds code has to cope with them.
    EXPECT_EQ(ke::test::ThrownMessage([&] { BoxShape({0, 0, 0}, {inf, 1, 1}); }), "no throw");
}

TEST(ShapeTest, CloneIsDeepAndKeepsTheSecondRadiusState)
{
    // The copy must stay a capsule behind the base pointer and keep "no second radius"; storing
    // the fallback value instead would stop the second radius following the first.
    auto capsule = std::make_shared<CapsuleShape>();
    ShapePtr copy = capsule->Clone();
    auto* cloned = dynamic_cast<CapsuleShape*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_FALSE(cloned->hasRadius2);
    capsule->radius = 3;
    EXPECT_EQ(cloned->radius, 0.5f);
    EXPECT_EQ(copy->GetType(), ShapeTypeId::Capsule);
}

TEST(ShapeTest, BinaryAndTreeFormsRoundTrip)
{
    BoxShape box({1, 2, 3}, ke::Quatf{0, 0.6f, 0, 0.8f}, {4, 5, 6});
    ke::XFile bytes;
    box.XSave(bytes);
    // Tag 715, version 1, pos, rot x y z w, size.
    ASSERT_EQ(bytes.data.size(), 4u + 40u);
    // Little-endian: 0x02cb is 715, followed by version 0x0001. The other 40 bytes are ten floats.
    EXPECT_EQ(bytes.data.substr(0, 4), ke::test::Bytes({0xcb, 0x02, 0x01, 0x00}));
    float rotY = 0;
    std::memcpy(&rotY, bytes.data.data() + 4 + 12 + 4, 4);
    EXPECT_EQ(rotY, 0.6f);
    for (const BoxShape& loaded : {BinaryRoundTrip(box), TreeRoundTrip(box)})
    {
        EXPECT_EQ(loaded.pos, box.pos);
        EXPECT_EQ(loaded.rot, box.rot);
        EXPECT_EQ(loaded.size, box.size);
    }

    CylinderShape cylinder({0, 0, 0}, {0, 2, 0}, 0.5f, 0.25f);
    ke::XFile cylinderBytes;
    cylinder.XSave(cylinderBytes);
    // Header, seven floats (both ends and the radius), one byte telling whether a second radius
    // follows, then that radius.
    EXPECT_EQ(cylinderBytes.data.size(), 4u + 28u + 1u + 4u);
    XNode tree;
    cylinder.XSer(tree);
    EXPECT_NE(tree.FindChild("Radius2"), nullptr);
    for (const CylinderShape& loaded : {BinaryRoundTrip(cylinder), TreeRoundTrip(cylinder)})
    {
        EXPECT_TRUE(loaded.hasRadius2);
        EXPECT_EQ(loaded.radius2, 0.25f);
        EXPECT_EQ(loaded.pos2, cylinder.pos2);
    }

    CapsuleShape capsule;
    capsule.useShellPositions = true;
    for (const CapsuleShape& loaded : {BinaryRoundTrip(capsule), TreeRoundTrip(capsule)})
    {
        EXPECT_FALSE(loaded.hasRadius2);
        EXPECT_TRUE(loaded.useShellPositions);
    }
    // A missing "Radius2" clears a set second radius.
    XNode noRadius2;
    CapsuleShape().XSer(noRadius2);
    MarkLoading(noRadius2);
    // Starts with a second radius of 2, which a loader that skips a missing key would keep.
    CapsuleShape withRadius2({0, 0, 0}, {1, 0, 0}, 1, 2);
    withRadius2.XSer(noRadius2);
    EXPECT_FALSE(withRadius2.hasRadius2);

    // A radius past the float range would load as an infinity that the tree
    // form writes as null.
    for (const char* key : {"Radius", "Radius2"})
    {
        XNode tree;
        CapsuleShape({0, 0, 0}, {1, 0, 0}, 1, 2).XSer(tree);
        // 4e38 fits a double but exceeds the largest float, about 3.4e38, so it has to be caught
        // before narrowing.
        tree.FindChild(key)->value.SetDouble(-4e38);
        MarkLoading(tree);
        CapsuleShape loaded;
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XSer(tree); }),
                  std::string(key) + " is not a finite number: -4e+38");
    }

    SphereShape sphere({1, 1, 1}, 2);
    EXPECT_EQ(BinaryRoundTrip(sphere).radius, 2.0f);
    EXPECT_EQ(TreeRoundTrip(sphere).pos, sphere.pos);

    PolygonShape polygon;
    polygon.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(BinaryRoundTrip(polygon).points, polygon.points);
    EXPECT_EQ(TreeRoundTrip(polygon).points, polygon.points);
    // A tree without "Points" empties the polygon.
    XNode empty;
    empty.loading = true;
    polygon.XSer(empty);
    EXPECT_TRUE(polygon.points.empty());

    PolyhedronShape cube = UnitCube();
    cube.pos = {1, 2, 3};
    for (const PolyhedronShape& loaded : {BinaryRoundTrip(cube), TreeRoundTrip(cube)})
    {
        EXPECT_EQ(loaded.sides, cube.sides);
        EXPECT_EQ(loaded.pos, cube.pos);
    }
}

TEST(ShapeTest, HostileBinaryRecordsThrowWithoutChangingTheShape)
{
    const std::string shortRead = "XFile: File data load failed.";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string text;
    };
    ke::XFile sphereBytes;
    SphereShape().XSave(sphereBytes);
    ke::XFile newer;
    newer.SaveTypeVer(ShapeTypeId::Polygon, 2);
    ke::XFile huge;
    huge.SaveTypeVer(ShapeTypeId::Polygon, 1);
    // Claims 4294967295 points of 12 bytes, about 51 GB, with four bytes left: the count must be
    // checked against the remaining bytes before memory is reserved for it.
    huge.WriteUInt32(0xffffffffu);
    huge.WriteFloat(1);
    ke::XFile cut;
    cut.SaveTypeVer(ShapeTypeId::Polygon, 1);
    cut.WriteUInt32(2);
    // Two points need 24 bytes. The first can be read in full, so the loader must not store it in
    // the shape until the rest has arrived.
    cut.WriteRaw(std::string(20, '\0').data(), 20);
    const Case cases[] = {
        {"other tag", sphereBytes.data, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"newer version", newer.data, "XFile: LoadTypeVer: Serializable version mismatch."},
        {"count beyond the bytes", huge.data, shortRead},
        {"one point short", cut.data, shortRead},
    };
    for (const Case& c : cases)
    {
        PolygonShape polygon;
        polygon.points = {{9, 9, 9}};
        ke::XFile file;
        file.data = c.bytes;
        EXPECT_EQ(ke::test::ThrownMessage([&] { polygon.XLoad(file); }), c.text) << c.name;
        EXPECT_EQ(polygon.points.size(), 1u) << c.name;
    }

    ke::XFile sides;
    sides.SaveTypeVer(ShapeTypeId::Polyhedron, 1);
    Vec3{}.SaveXFile(sides);
    // 2^28 sides: at 16 or 32 bytes each, the size is a multiple of 2^32 and would wrap to 0 in
    // 32-bit arithmetic, slipping past a length check.
    sides.WriteUInt32(0x10000000u);
    PolyhedronShape cube = UnitCube();
    EXPECT_EQ(ke::test::ThrownMessage([&] { cube.XLoad(sides); }), shortRead);
    EXPECT_EQ(cube.sides.size(), 6u);

    ke::XFile box;
    BoxShape().XSave(box);
    // All but the last byte is there, so pos is readable, yet the target must keep its (5, 5, 5).
    box.data.pop_back();
    BoxShape target({5, 5, 5});
    EXPECT_EQ(ke::test::ThrownMessage([&] { target.XLoad(box); }), shortRead);
    EXPECT_EQ(target.pos, (Vec3{5, 5, 5}));
}

TEST(ShapeTest, Bounds)
{
    ExpectBox(SphereShape().GetBounds(8192), {-4096, -4096, -4096, 4096, 4096, 4096});
    // 0.5 * 8192 = 4096; the Dc form uses the same scale and adds a margin of 1024, giving 5120.
    ExpectBox(SphereShape().GetBoundsDc(), {-5120, -5120, -5120, 5120, 5120, 5120});
    ExpectBox(BoxShape().GetBounds(8192), {-4096, -4096, -4096, 4096, 4096, 4096});
    ExpectBox(BoxShape(Vec3{0.0001f, 0, 0}).GetBounds(8192), {-4096, -4096, -4096, 4096, 4096, 4096});
    const float s = std::sqrt(0.5f);
    // 0.3926991 is an eighth of pi, half the turn of 45 degrees. The corner then reaches 8192 *
    // 0.7071 = 5793 along x and y, while z stays at 4096.
    const AABB3i turned = BoxShape({0, 0, 0}, ke::Quatf{0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}, {1, 1, 1})
                              .GetBounds(8192);
    EXPECT_NEAR(turned.maxX, 4096 / s, 2);
    EXPECT_NEAR(turned.minY, -4096 / s, 2);
    EXPECT_EQ(turned.maxZ, 4096);
    // At scale 1 the radius of 0.5 becomes 0 and the ends alone remain.
    ExpectBox(CapsuleShape().GetBounds(1), {0, 0, 0, 2, 0, 0});
    ExpectBox(CapsuleShape().GetBounds(8192), {-4096, -4096, -4096, 20480, 4096, 4096});
    // Each end is padded by its own radius on all axes: the far end gives 8192 + 8192 = 16384 for
    // x, the near end -4096.
    ExpectBox(CylinderShape({0, 0, 0}, {1, 0, 0}, 0.5f, 1.0f).GetBounds(8192), {-4096, -8192, -8192, 16384, 8192, 8192});

    PolygonShape point;
    point.points = {{1, 0, 0}};
    // A polygon has no thickness, so its points are padded by 512: 8192 - 512 = 7680. The Dc
    // margin of 1024 comes on top.
    ExpectBox(point.GetBounds(8192), {7680, -512, -512, 8704, 512, 512});
    ExpectBox(point.GetBoundsDc(), {6656, -1536, -1536, 9728, 1536, 1536});
    // With nothing to enclose, minimum and maximum stay crossed, even after the margin.
    const AABB3i empty = PolygonShape().GetBoundsDc();
    EXPECT_GT(empty.minX, empty.maxX);
    const AABB3i none = PolyhedronShape().GetBoundsDc();
    EXPECT_GT(none.minX, none.maxX);
    ExpectBox(UnitCube().GetBounds(8192), {-4096, -4096, -4096, 4096, 4096, 4096});

    // Far, infinite and NaN coordinates saturate or give 0 instead of an
    // undefined conversion.
    const float inf = std::numeric_limits<float>::infinity();
    // 1e9 * 8192 is past the int32 range and sticks at INT32_MAX. The padding of 8192 + 1024 is
    // taken off the minimum, and the maximum must not overflow when it is added.
    ExpectBox(SphereShape({1e9f, -inf, 0}, 1).GetBoundsDc(),
              {INT32_MAX - 8192 - 1024, INT32_MIN, -9216, INT32_MAX, INT32_MIN + 8192 + 1024, 9216});
    SphereShape nan;
    nan.pos.x = std::numeric_limits<float>::quiet_NaN();
    ExpectBox(nan.GetBounds(8192), {-4096, -4096, -4096, 4096, 4096, 4096});
}

TEST(ShapeTest, ApplyTransform)
{
    SphereShape sphere({1, 2, 3}, 0.5f);
    sphere.ApplyTransform(ke::Mat4FromVec3(TVector3<float>{2, 2, 2}));
    EXPECT_EQ(sphere.pos, (Vec3{2, 4, 6}));
    EXPECT_EQ(sphere.radius, 1.0f);

    CapsuleShape capsule;
    // The left factor acts first: (2,0,0) moves to (2,1,0), then doubles to (4,2,0). The other
    // order would give y = 1.
    capsule.ApplyTransform(TMatrix4<float>::Translation({0, 1, 0}) * ke::Mat4FromVec3(TVector3<float>{2, 2, 2}));
    EXPECT_FALSE(capsule.hasRadius2);
    EXPECT_EQ(capsule.radius, 1.0f);
    EXPECT_EQ(capsule.pos2, (Vec3{4, 2, 0}));

    BoxShape box;
    box.ApplyTransform(TMatrix4<float>::RotationY(1.5707964f));
    // A quarter turn has a half-angle of 45 degrees, so y and w are both sqrt(0.5). Both signs of
    // a quaternion mean the same rotation, and the check accepts either.
    const float half = std::sqrt(0.5f);
    // Up to sign.
    const float sign = box.rot.y < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(box.rot.x, 0, 1e-6f);
    EXPECT_NEAR(sign * box.rot.y, half, 1e-6f);
    EXPECT_NEAR(box.rot.z, 0, 1e-6f);
    EXPECT_NEAR(sign * box.rot.w, half, 1e-6f);
    EXPECT_NEAR(box.size.x, 1, 1e-6f);
    // The box's rotation maps x as the matrix does.
    const Vec3 x = ke::QuatRotateVector(box.rot, {1, 0, 0});
    const TMatrix4<float> m = TMatrix4<float>::RotationY(1.5707964f);
    EXPECT_NEAR(x.x, m(0, 0), 1e-6f);
    EXPECT_NEAR(x.z, m(0, 2), 1e-6f);

    PolygonShape polygon;
    polygon.points = {{1, 0, 0}};
    polygon.ApplyTransform(TMatrix4<float>::Translation({0, 0, 5}));
    EXPECT_EQ(polygon.points[0], (Vec3{1, 0, 5}));

    // A moved polyhedron keeps every moved point on its moved plane.
    PolyhedronShape cube = UnitCube();
    cube.ApplyTransform(TMatrix4<float>::Translation({3, 0, 0}));
    // The cube spans 2.5 to 3.5 in x and -0.5 to 0.5 otherwise; at scale 1 the fractions are cut
    // towards zero.
    ExpectBox(cube.GetBounds(1), {2, 0, 0, 3, 0, 0});
    EXPECT_NEAR(cube.sides[0].w, -3.5, 1e-6);
}

TEST(ShapeTest, PolyhedronPlanesAndSides)
{
    PolyhedronShape built;
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {1.0f, -1.0f})
        {
            float n[3] = {0, 0, 0};
            n[axis] = sign * 2;
            // A point on the plane, then the normal, whose length of 2 must be divided out: point
            // (0.5,0,0) with normal (2,0,0) becomes (1,0,0,-0.5). The loops produce the sides in
            // UnitCube's order.
            built.AddPlane(n[0] * 0.25f, n[1] * 0.25f, n[2] * 0.25f, n[0], n[1], n[2]);
        }
    EXPECT_EQ(built.sides, UnitCube().sides);

    PolyhedronShape cube = UnitCube();
    // Index 6 is one past the last side: reading gives zeros and writing does nothing.
    EXPECT_EQ(cube.GetSide(6), (TVector4<float>{}));
    EXPECT_EQ(cube.GetSide(0), (TVector4<float>{1, 0, 0, -0.5f}));
    cube.SetSide(6, {9, 9, 9, 9});
    EXPECT_EQ(cube.sides, UnitCube().sides);
    // Growing to 8 adds sides of zeros, which Validate refuses for their missing direction.
    cube.SetSidesCount(8);
    EXPECT_EQ(cube.Validate().message, "Plane with zero-length normal");

    // Scaling comes before the shift: the face at 0.5 goes to 1, then to 2. The shift is worked
    // into the planes, so pos stays zero.
    const std::shared_ptr<PolyhedronShape> moved = UnitCube().Transform({1, 0, 0}, {}, 2);
    EXPECT_EQ(moved->sides[0], (TVector4<double>{1, 0, 0, -2}));
    EXPECT_EQ(moved->pos, (Vec3{}));
}

TEST(ShapeTest, PolyhedronValidation)
{
    std::vector<TVector3<double>> vertices;
    const PolyhedronValidation ok = UnitCube().Validate(&vertices);
    EXPECT_TRUE(ok.valid);
    EXPECT_EQ(ok.message, "OK");
    EXPECT_EQ(vertices.size(), 8u);
    PolyhedronShape twice = UnitCube();
    // A repeated plane must neither double a corner nor change the corners' order.
    twice.sides.push_back(twice.sides[2]);
    std::vector<TVector3<double>> same;
    EXPECT_TRUE(twice.Validate(&same).valid);
    EXPECT_EQ(same, vertices);

    const auto cube = [](double half) {
        PolyhedronShape shape = UnitCube();
        for (auto& side : shape.sides)
            side.w = -half;
        return shape;
    };
    PolyhedronShape open;
    // Four sides pass the count, but all are parallel to z, so no three of them meet in a single
    // point.
    open.sides = {{1, 0, 0, -1}, {-1, 0, 0, -1}, {0, 1, 0, -1}, {0, -1, 0, -1}};
    PolyhedronShape flat = UnitCube();
    // Top and bottom both lie in z = 0. Four corners remain, enough for the vertex check, and the
    // flatness check has to catch it.
    flat.sides[4].w = 0;
    flat.sides[5].w = 0;
    PolyhedronShape many;
    // The planes all pass through (0, 0, 0.5) and bound no closed volume, so the expected message
    // shows that the count is judged before the corners.
    for (int i = 0; i < 5000; ++i)
        many.AddPlane(0, 0, 0.5f, std::cos(i * 0.01f), std::sin(i * 0.01f), 1);
    struct Case
    {
        const char* name;
        PolyhedronShape shape;
        const char* message;
    };
    const Case cases[] = {
        {"no sides", PolyhedronShape(), "Too few planes (need at least 4)"},
        {"unbounded in z", open, "No intersection volume (fewer than 4 vertices)"},
        {"edge 100", cube(50), "Polyhedron is too large"},
        {"flat", flat, "Polyhedron is flat in at least one dimension"},
        {"5000 sides", many, "Too many planes (at most 256)"},
    };
    for (const Case& c : cases)
    {
        std::vector<TVector3<double>> none;
        const PolyhedronValidation result = c.shape.Validate(&none);
        EXPECT_FALSE(result.valid) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_TRUE(none.empty()) << c.name;
    }
    // The message is written on failure alone, so a valid shape leaves the caller's text in place.
    std::string message = "kept";
    EXPECT_TRUE(UnitCube().IsValid(&message));
    EXPECT_EQ(message, "kept");
    EXPECT_FALSE(open.IsValid(&message));
    EXPECT_EQ(message, "No intersection volume (fewer than 4 vertices)");

    // Non-finite sides give no vertex, never NaN corners.
    PolyhedronShape nan = UnitCube();
    nan.sides[0].w = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan.Validate().valid);
}

TEST(ShapeTest, PolyhedronFaces)
{
    int faces = 0;
    // Inside the lambda ASSERT_EQ leaves this one call, not the test; later faces are still
    // counted.
    UnitCube().ForEachFace([&](const std::vector<TVector3<double>>& face) {
        ++faces;
        ASSERT_EQ(face.size(), 4u);
        for (const auto& corner : face)
        {
            EXPECT_NEAR(std::fabs(corner.x), 0.5, 1e-9);
            EXPECT_NEAR(std::fabs(corner.y), 0.5, 1e-9);
            EXPECT_NEAR(std::fabs(corner.z), 0.5, 1e-9);
        }
    });
    EXPECT_EQ(faces, 6);
}

TEST(ShapeTest, PolygonProjection)
{
    PolygonShape square;
    square.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<TVector2<float>> flat;
    // The second member is true on failure. The projection turns y over here, which reverses the
    // winding, so callers cannot rely on the input's direction.
    EXPECT_FALSE(square.ProjectTo2D(flat).second);
    const std::vector<TVector2<float>> expected = {{0, 0}, {1, 0}, {1, -1}, {0, -1}};
    EXPECT_EQ(flat, expected);

    struct Case
    {
        const char* name;
        std::vector<Vec3> points;
        PolygonCheck code;
    };
    // Collinear points have no code of their own here and count as ZeroEdge; edges of 0.009 are
    // already too short.
    const Case cases[] = {
        {"two points", {{0, 0, 0}, {1, 0, 0}}, PolygonCheck::TooFewPoints},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, PolygonCheck::ZeroEdge},
        {"repeated point", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PolygonCheck::ZeroEdge},
        {"tiny edges", {{0, 0, 0}, {0.009f, 0, 0}, {0.009f, 0.009f, 0}}, PolygonCheck::ZeroEdge},
        {"lifted corner", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}}, PolygonCheck::NormalsDiffer},
    };
    for (const Case& c : cases)
    {
        PolygonShape polygon;
        polygon.points = c.points;
        flat = {{5, 5}};
        const auto [code, failed] = polygon.ProjectTo2D(flat);
        EXPECT_TRUE(failed) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_TRUE(flat.empty()) << c.name;
    }
}

// Cuts the polygon and checks that the triangles use every corner and add
// up to the polygon's area.
void ExpectTriangulated(const std::vector<Vec3>& points, size_t triangles)
{
    PolygonShape polygon;
    polygon.points = points;
    std::vector<TVector2<float>> flat;
    ASSERT_FALSE(polygon.ProjectTo2D(flat).second);
    float area = 0;
    for (size_t i = 0; i < flat.size(); ++i)
    {
        const auto& a = flat[i];
        const auto& b = flat[(i + 1) % flat.size()];
        // Sums to twice the signed area, whose sign depends on the winding; hence the fabs at the
        // end.
        area += a.x * b.y - b.x * a.y;
    }
    std::set<int> used;
    float sum = 0;
    size_t count = 0;
    EXPECT_TRUE(TriangulatePolygon(flat, [&](int a, int b, int c) {
        ++count;
        used.insert({a, b, c});
        // Also twice the area, so the sums compare directly: an L of area 3 gives 6 on both sides.
        // Overlaps add up instead of cancelling, because no term is negative.
        sum += std::fabs((flat[b].x - flat[a].x) * (flat[c].y - flat[a].y) -
                         (flat[c].x - flat[a].x) * (flat[b].y - flat[a].y));
    }));
    EXPECT_EQ(count, triangles);
    EXPECT_EQ(used.size(), points.size());
    EXPECT_NEAR(sum, std::fabs(area), 1e-4f);
}

TEST(ShapeTest, PolygonTriangulation)
{
    // A simple polygon of n corners cuts into n - 2 triangles. The pairs repeat the square and the
    // L in the opposite winding.
    ExpectTriangulated({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2);
    ExpectTriangulated({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, 2);
    ExpectTriangulated({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 4);
    ExpectTriangulated({{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}}, 4);

    // Convex and without crossings, so its shape gives no reason to refuse it; the count of 1002
    // corners does.
    std::vector<TVector2<float>> circle(1002);
    for (size_t i = 0; i < circle.size(); ++i)
        circle[i] = {std::cos(i * 6.2831853f / 1002), std::sin(i * 6.2831853f / 1002)};
    EXPECT_FALSE(TriangulatePolygon(circle, [](int, int, int) {}));

    // A star of 1001 corners, every seventh joined: all corners are convex
    // and every triangle of three holds others, so no ear exists. The
    // verdict comes at the first pass, not after 1000 quadratic ones.
    std::vector<TVector2<float>> star(1001);
    for (size_t i = 0; i < star.size(); ++i)
    {
        const double angle = 2.0 * std::numbers::pi * 7.0 * static_cast<double>(i) / 1001.0;
        star[i] = {static_cast<float>(10.0 * std::cos(angle)), static_cast<float>(10.0 * std::sin(angle))};
    }
    int cut = 0;
    // Its own processor time, which a busy machine leaves as it is.
    const double start = ke::test::ThreadCpuSeconds();
    EXPECT_FALSE(TriangulatePolygon(star, [&](int, int, int) { ++cut; }));
    EXPECT_LT(ke::test::ThreadCpuSeconds() - start, 0.5);
    // The refusal comes before the callback has been given a triangle.
    EXPECT_EQ(cut, 0);
}
} // namespace
