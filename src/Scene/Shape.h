#pragma once

// ke::scene::Shape and its six value types: box, sphere, capsule, cylinder,
// polygon and convex polyhedron. Shapes live in shared pointers (ShapePtr)
// and are never copied implicitly; Clone makes the one deep copy.
//
// Constructors with arguments throw std::runtime_error "Shape: NaN in
// constructor arguments" on any NaN float (infinities pass). Field setters
// check nothing.
//
// Binary form: one record per shape, u16 tag (the KEType id) and u16
// version 1, then the fields little-endian. A wrong tag, a newer version or
// a short buffer throws XFile's messages; a list whose count claims more
// bytes than remain throws before anything is allocated and leaves the list
// as it was.
//
// Tree form: one keyed child per field ("Pos", "Rot", "Size", "Radius",
// "Pos2", "Radius2", "UseShellPositions", "Points", "Sides"); a missing key
// keeps the field, except that a missing "Radius2" clears the second radius
// and the lists are emptied before they are read.
//
// Bounds are integer boxes after every length is multiplied by a scale;
// scaled coordinates saturate at the 32-bit limits and NaN gives 0.
// ApplyTransform takes a row-vector matrix (p' = (p, 1)·M) and scales
// lengths by the length of its first row.
//
// The polyhedron is the intersection of the insides (a·x + b·y + c·z + d <= 0)
// of its sides, kept in doubles; its `pos` is stored but no geometry reads it.
// Validate refuses more than kMaxPolyhedronSides sides before searching for
// vertices, since that search grows as the fourth power of the side count.
//
// No locks: every user runs on the main dispatcher thread.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "kv_t/Geometry.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ke
{
class XFile;
namespace lua
{
class Reference;
} // namespace lua
} // namespace ke
class XNode;

namespace ke::scene
{
namespace ShapeTypeId
{
inline constexpr KEType Shape = CoreTypeId::Shape;
inline constexpr KEType Box = CoreTypeId::BoxShape;
inline constexpr KEType Sphere = CoreTypeId::SphereShape;
inline constexpr KEType Capsule = CoreTypeId::CapsuleShape;
inline constexpr KEType Cylinder = CoreTypeId::CylinderShape;
inline constexpr KEType Polygon = CoreTypeId::PolygonShape;
inline constexpr KEType Polyhedron = CoreTypeId::PolyhedronShape;
} // namespace ShapeTypeId

class Shape;
using ShapePtr = std::shared_ptr<Shape>;

class Shape
{
public:
    virtual ~Shape() = default;
    virtual KEType GetType() const = 0;
    virtual AABB3i GetBounds(float scale) const = 0;
    // GetBounds at 8192 units per metre, widened by 1024 on every side unless
    // it is empty.
    virtual AABB3i GetBoundsDc() const;
    virtual void ApplyTransform(const TMatrix4<float>& m) = 0;
    virtual ShapePtr Clone() const = 0;

    virtual void XSave(XFile& file) const = 0;
    virtual void XLoad(XFile& file) = 0;
    virtual void XSer(XNode& node) = 0;
    virtual void Print(std::ostream& stream) const = 0;
};

// The shape's text form, as Lua's tostring shows it.
std::ostream& operator<<(std::ostream& stream, const Shape& shape);

class BoxShape final : public Shape
{
public:
    BoxShape() = default;
    explicit BoxShape(const TVector3<float>& pos);
    BoxShape(const TVector3<float>& pos, const TVector3<float>& size);
    BoxShape(const TVector3<float>& pos, const Quatf& rot, const TVector3<float>& size);

    KEType GetType() const override { return ShapeTypeId::Box; }
    AABB3i GetBounds(float scale) const override;
    void ApplyTransform(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override { return std::make_shared<BoxShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;

    TVector3<float> pos{};
    TVector3<float> size{1.0f, 1.0f, 1.0f};
    Quatf rot{};
};

class SphereShape final : public Shape
{
public:
    SphereShape() = default;
    explicit SphereShape(const TVector3<float>& pos);
    SphereShape(const TVector3<float>& pos, float radius);

    KEType GetType() const override { return ShapeTypeId::Sphere; }
    AABB3i GetBounds(float scale) const override;
    void ApplyTransform(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override { return std::make_shared<SphereShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;

    TVector3<float> pos{};
    float radius = 0.5f;
};

// The fields and rules the capsule and the cylinder share: two ends, a
// radius and an optional second radius that falls back to the first.
class TwoEndShape : public Shape
{
public:
    TwoEndShape() = default;
    TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2);
    TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2, float radius);
    TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2, float radius, float radius2);

    float GetRadius2() const { return hasRadius2 ? radius2 : radius; }
    void SetRadius2(float value)
    {
        radius2 = value;
        hasRadius2 = true;
    }
    AABB3i GetBounds(float scale) const override;
    void ApplyTransform(const TMatrix4<float>& m) override;

    TVector3<float> pos{};
    TVector3<float> pos2{2.0f, 0.0f, 0.0f};
    float radius = 0.5f;
    float radius2 = 0.0f;
    bool hasRadius2 = false;

protected:
    void SaveEnds(XFile& file) const;
    void LoadEnds(XFile& file);
    void SerEnds(XNode& node);
    void PrintEnds(std::ostream& stream) const;
};

class CapsuleShape final : public TwoEndShape
{
public:
    using TwoEndShape::TwoEndShape;

    KEType GetType() const override { return ShapeTypeId::Capsule; }
    ShapePtr Clone() const override { return std::make_shared<CapsuleShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;

    // True: pos and pos2 are the tips where the axis leaves the surface, not
    // the end-sphere centres (only the mesh builder reads it).
    bool useShellPositions = false;
};

class CylinderShape final : public TwoEndShape
{
public:
    using TwoEndShape::TwoEndShape;

    KEType GetType() const override { return ShapeTypeId::Cylinder; }
    ShapePtr Clone() const override { return std::make_shared<CylinderShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;
};

enum class PolygonCheck : uint8_t
{
    TooFewPoints = 0,
    NormalsDiffer = 1,
    ZeroEdge = 2,
};

class PolygonShape final : public Shape
{
public:
    KEType GetType() const override { return ShapeTypeId::Polygon; }
    AABB3i GetBounds(float scale) const override;
    void ApplyTransform(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override { return std::make_shared<PolygonShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;

    // Checks that the loop is planar (every corner's normal within 0.95 of
    // the first one's, either way round) with no edge or corner shorter than
    // 0.01, and fills `out` with the points in 2-D coordinates of that plane.
    // Returns (code, failed); a failure leaves `out` empty.
    std::pair<PolygonCheck, bool> ProjectTo2D(std::vector<TVector2<float>>& out) const;

    std::vector<TVector3<float>> points;
};

// Ear clipping: reports each triangle as three indices into `points` and
// returns true once the whole polygon is cut; false after 1000 passes, or
// at the first pass that finds no ear (every later one would find none).
bool TriangulatePolygon(const std::vector<TVector2<float>>& points, const std::function<void(int, int, int)>& triangle);

struct PolyhedronValidation
{
    bool valid = false;
    std::string message;
};

inline constexpr size_t kMaxPolyhedronSides = 256;

class PolyhedronShape final : public Shape
{
public:
    KEType GetType() const override { return ShapeTypeId::Polyhedron; }
    AABB3i GetBounds(float scale) const override;
    void ApplyTransform(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override { return std::make_shared<PolyhedronShape>(*this); }
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    void XSer(XNode& node) override;
    void Print(std::ostream& stream) const override;

    // Appends the plane through p with the normal n made unit length.
    void AddPlane(float px, float py, float pz, float nx, float ny, float nz);
    // An index at or beyond the count gives (0, 0, 0, 0) or changes nothing.
    TVector4<float> GetSide(uint32_t index) const;
    void SetSide(uint32_t index, const TVector4<float>& side);
    uint32_t GetSidesCount() const { return static_cast<uint32_t>(sides.size()); }
    // Truncates or appends zero sides.
    void SetSidesCount(uint32_t count) { sides.resize(count); }
    // The sides from a flat Lua list, four numbers a side (one to three
    // left over are ignored); read whole before the sides change, so a bad
    // element throws and leaves them as they were. Defined with the Lua
    // class (LuaPolyShapes.cpp).
    void SetFromNumbers(const lua::Reference& numbers);

    // The corners: every plane triple's common point inside all sides
    // (within the tolerance), near duplicates (closer than 1e-5) merged.
    std::vector<TVector3<double>> ComputeVertices(double tolerance) const;
    // The validity check; when valid and `vertices` is given, the corners
    // are copied there.
    PolyhedronValidation Validate(std::vector<TVector3<double>>* vertices = nullptr) const;
    // Validate's verdict; an invalid result copies its message into `message`.
    bool IsValid(std::string* message = nullptr) const;
    // Each side's face polygon, clipped by all other sides; sides that keep
    // no corner are skipped.
    void ForEachFace(const std::function<void(const std::vector<TVector3<double>>&)>& face) const;
    // A new polyhedron: this one scaled about the origin, rotated by rot, then
    // moved by pos. This one stays unchanged.
    std::shared_ptr<PolyhedronShape> Transform(const TVector3<float>& pos, const Quatf& rot, float scale) const;

    std::vector<TVector4<double>> sides;
    TVector3<float> pos{};
};
} // namespace ke::scene
