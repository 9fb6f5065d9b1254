/*
 * Turns a text scene into live objects in the global object and physics worlds, asks one raycast
 * or contact question of them and prints the answer with a hash of its raw values. RunScene drives
 * it: it settles the arguments, has ParseScene read the whole file into a plain SceneFile, then
 * lets BuildScene create classes, objects and volumes before the query runs. Both worlds are
 * singletons, so a query needs BuildScene before it and ClearScene after it, on failure too.
 * BuildScene fills its vector in file order, so the index given to contacts picks the n-th object
 * line.
 */
#include "Tools/kvphys-probe/Scene.h"

#include "Database/BtHandle.h"
#include "Database/KvScene.h"
#include "kvPhys/CDObjCase.h"
#include "kvPhys/CDPairWalk.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace kvphysprobe
{
namespace
{
// Numbers after the class of each object shape.
const std::map<std::string, size_t>& ShapeArity()
{
    // The counts leave out the class number that precedes them on the line; ParseScene adds one
    // for it. A shape missing here is an unknown kind, so GiveVolumes can treat its last branch as
    // the tree.
    static const std::map<std::string, size_t> arity = {
        {"sphere", 4}, {"sphi", 4}, {"tree", 4}, {"capsule", 8}, {"box", 6}, {"floor", 2}, {"demo", 0},
    };
    return arity;
}

bool ParseNumber(const std::string& word, float& out)
{
    // strtof sets errno on a range error but does not clear it on success, so an old value has to
    // be wiped first.
    errno = 0;
    char* end = nullptr;
    out = std::strtof(word.c_str(), &end);
    // The whole word must be used up: "12x" stops at the x and an empty word leaves end at its
    // start. The finite test is needed because strtof accepts "inf" and "nan".
    return end && *end == 0 && end != word.c_str() && errno != ERANGE && std::isfinite(out);
}

// Bounds in double: 2^25 - 1 has no float.
bool IsInteger(float v, double lo, double hi)
{
    return double(v) >= lo && double(v) <= hi && std::trunc(v) == v;
}

constexpr float kWorldHalf = float(QvObjWorld::kWorldHalfExtent);

// What is wrong with the shape's numbers, or null.
const char* CheckShape(const std::string& shape, const std::vector<float>& v)
{
    // A demo has no numbers, so it must leave before anything below indexes v.
    if (shape == "demo")
        return nullptr;
    // The limit of 4 comes from GiveVolumes, which stores each count less one in two bits and
    // gives every row four bits of the cell mask.
    if (shape == "floor")
        return IsInteger(v[0], 1, 4) && IsInteger(v[1], 1, 4) ? nullptr : "a floor takes 1 to 4 cells per axis";
    // The upper bound is one less than the half extent, so the allowed positions form a half-open
    // range.
    for (int a = 0; a < 3; ++a)
        if (!IsInteger(v[size_t(a)], -double(kWorldHalf), double(kWorldHalf) - 1))
            return "a position is not an integer inside the world";
    if (shape == "capsule")
    {
        // GiveVolumes and Bound both divide by the length of this direction, so a zero vector must
        // not get past here.
        if (v[3] == 0 && v[4] == 0 && v[5] == 0)
            return "the capsule has no direction";
        if (v[6] < 0 || v[7] < 0 || v[6] + v[7] > kWorldHalf)
            return "a size is negative or larger than the world";
        return nullptr;
    }
    // Numbers from index 3 on are radii, or half sizes for a box. A box may have fractions: a half
    // size of 1.5 passes, while a sphere radius of 1.5 is refused.
    for (size_t i = 3; i < v.size(); ++i)
        if (v[i] < 0 || v[i] > kWorldHalf || (shape != "box" && !IsInteger(v[i], 0, kWorldHalf)))
            return "a size is negative, larger than the world or not an integer";
    return nullptr;
}

// Returns false in every case, so that a parser can report and leave with one return statement.
bool Malformed(const std::string& name, int line, const std::string& why, std::string& error)
{
    error = name + ":" + std::to_string(line) + ": malformed: " + why;
    return false;
}

// For printed text; the hashes take the unrounded floats, so two runs may print the same line and
// still differ in hash.
std::string Fixed(float f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", double(f));
    return buffer;
}

std::string Fixed(const KvVec3f& v)
{
    return "(" + Fixed(v.x) + "," + Fixed(v.y) + "," + Fixed(v.z) + ")";
}

// The cell level whose edge holds the bounding sphere's diameter.
uint32_t PlacementLevel(int32_t radius)
{
    // Level 4 is the floor even for radius 0, and 25 is the ceiling however large the radius.
    // Radius 60 needs an edge of 120: 16, 32 and 64 are too short, 128 fits, so the level is 7.
    // The 64-bit sums keep the doubled radius from overflowing.
    uint32_t level = 4;
    while (level < 25 && (int64_t(1) << level) < 2 * int64_t(radius))
        ++level;
    return level;
}

constexpr int32_t kFloorCell = 256; // DC; level-4 segment cells of 16-DC voxels
// The make-demo sphere (radius 60 DC about the origin) read at its LOD 1 of
// 2-DC voxels: level-1 segment cells of 32 DC, 4 x 4 x 4 of them from -64.
constexpr int32_t kDemoCell = 32;
constexpr int32_t kDemoFirstCell = -2;

// Collection 0 with one layer of one bit per voxel, its fine LOD holding the
// floor's bricks (8 x 8 x 8 voxels, 128 DC) below z = 128 over the cells and
// its coarse LOD marking those cells as not empty.
bool MakeFloorLayer(QvObjWorld& world, int nx, int ny)
{
    using namespace ke::database;
    // A collection that is already there, from an earlier floor line or from --demo, is kept and
    // written into.
    if (!world.GetCollection(0) && !world.SetLayerManager(0, 13))
        return false;
    LayerManager* manager = world.GetCollection(0);
    // Layer 0 is set up once. A second floor line finds it and adds its bricks to the same layer,
    // so all floors of a scene share their voxels.
    if (manager->GetLayerCount() == 0)
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->AddLod(3, 4);
        layer->AddNextLod();
    }
    ILayer* layer = manager->GetLayer(0);
    // A 256-DC cell spans two 128-DC bricks per axis, so 3 cells in x give bricks 0 to 5. Brick z
    // stays 0, which leaves the upper half of each cell without solid voxels.
    for (int bx = 0; bx < 2 * nx; ++bx)
        for (int by = 0; by < 2 * ny; ++by)
        {
            BtHandle h = layer->GetBtForWrite(0, {bx, by, 0});
            uint8_t* bt = h.GetBtForWrite();
            // 64 bytes are 512 bits, one for each of the 8 x 8 x 8 voxels, so the brick becomes
            // solid throughout.
            std::fill(bt, bt + 64, uint8_t(0xff));
        }
    // Indices at this LOD count whole cells, not bricks, hence nx by ny here against twice that
    // above.
    for (int cx = 0; cx < nx; ++cx)
        for (int cy = 0; cy < ny; ++cy)
            layer->GetBtForWrite(1, {cx, cy, 0}).GetBtForWrite()[0] = 1;
    return true;
}

// The object's world volume structure for its shape; false when a pool is
// dry.
bool GiveVolumes(QvObjWorld& world, _QvObj2_& object, const SceneObject& s)
{
    const std::vector<float>& v = s.values;
    // A scene sphere has no volume structure: its worldVolumeIndex stays at the -1 that BuildScene
    // wrote.
    if (s.shape == "sphere")
        return true;
    // The slot is taken before the shape's own pool is tried, so each later failure has to reach
    // the !ok block, which gives it back.
    const int32_t slot = world.AllocLegacyCDVolume();
    if (slot < 0)
        return false;
    _KvCDVolumeStruc& vs = *world.cdVolumes.Get(slot);
    bool ok = true;
    if (s.shape == "floor")
    {
        auto* segment = kvphys::PoolTake<_KvVSegm>();
        // The floor's bricks are written only once a segment is in hand, as the && stops at a null
        // one.
        ok = segment && MakeFloorLayer(world, int(v[0]), int(v[1]));
        if (ok)
        {
            const uint32_t nx = uint32_t(v[0]), ny = uint32_t(v[1]);
            *segment = {};
            // Both counts are stored less one. For 3 x 2 cells this is 4 << 12, 2 << 17 and 1 <<
            // 19, together 0xc4000.
            segment->shape = 4u << 12 | (nx - 1) << 17 | (ny - 1) << 19; // LOD 0, level 4
            // Rows are always four bits apart, whatever nx is. 3 x 2 cells set bits 0 to 2 and 4
            // to 6, a mask of 0x77.
            for (uint32_t y = 0; y < ny; ++y)
                for (uint32_t x = 0; x < nx; ++x)
                    segment->cellMask |= uint64_t(1) << (x + 4 * y);
            vs = {CDV_SIMPLE_NONE, nullptr, nullptr};
            vs.SetComplexVolume(CDV_COMPLEX_VSEGM, segment);
        }
        else
            kvphys::PoolGive(segment);
    }
    else if (s.shape == "demo")
    {
        // Unlike the floor, this branch writes no voxels; it relies on what collection 0 holds,
        // which is why RunScene loads --demo before it builds. The first cell, -2, becomes 0x1fffe
        // in 17 bits, and all 64 mask bits are set because 4 x 4 x 4 cells fill the mask.
        auto* segment = kvphys::PoolTake<_KvVSegm>();
        ok = segment;
        if (ok)
        {
            // Layer 0 ("solid") of collection 0.
            constexpr uint32_t first = uint32_t(kDemoFirstCell) & 0x1ffffu;
            *segment = {0, 1u << 8 | 1u << 12 | 3u << 17 | 3u << 19 | 3u << 21, int32_t(first | first << 17),
                        int32_t(first), ~uint64_t(0)};
            vs = {CDV_SIMPLE_NONE, nullptr, nullptr};
            vs.SetComplexVolume(CDV_COMPLEX_VSEGM, segment);
        }
    }
    else if (s.shape == "sphi")
    {
        // The casts below lose nothing, since CheckShape let only whole numbers through for this
        // shape.
        auto* sphere = kvphys::PoolTake<Sphere<int32_t>>();
        ok = sphere;
        if (ok)
        {
            *sphere = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
            vs = {CDV_SIMPLE_SPHI32, sphere, nullptr};
        }
    }
    else if (s.shape == "capsule")
    {
        auto* capsule = kvphys::PoolTake<Capsulef>();
        ok = capsule;
        if (ok)
        {
            // The file may give a direction of any length but zero: 0 0 2 is stored as 0 0 1, and
            // the capsule's length comes from v[6] alone.
            const KvVec3f dir{v[3], v[4], v[5]};
            *capsule = {{v[0], v[1], v[2]}, dir / std::sqrt(KvDot(dir, dir)), v[6], v[7]};
            vs = {CDV_SIMPLE_CAPSF32, capsule, nullptr};
        }
    }
    else if (s.shape == "box")
    {
        auto* box = kvphys::PoolTake<QvCDOBBm4>();
        ok = box;
        if (ok)
        {
            *box = {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, nullptr};
            vs = {CDV_SIMPLE_OBBM4, box, nullptr};
        }
    }
    else
    {
        // The one shape left is the tree: a hierarchy whose single element is this float sphere.
        const Sphere<float> leaf{v[0], v[1], v[2], v[3]};
        QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &leaf);
        ok = tree;
        if (ok)
            vs.SetComplexVolume(CDV_COMPLEX_HIERARCHY, tree);
    }
    // Nothing refers to the slot yet, so releasing it leaves the object simply without volumes.
    if (!ok)
    {
        world.ReleaseCDVolume(slot);
        return false;
    }
    // The object is tied to the slot last, when the structure behind it is complete.
    object.SetCDVolumes(-1, slot);
    return true;
}

// The bounding sphere of the shape.
void Bound(_QvObj2_& object, const SceneObject& s)
{
    const std::vector<float>& v = s.values;
    if (s.shape == "floor")
    {
        // The floor starts at the origin, so its half sizes are also its centre. For 2 x 1 cells
        // they are 256, 128 and 128, and the radius is the square root of 98304 rounded up, 314.
        const float half[3] = {v[0] * kFloorCell / 2, v[1] * kFloorCell / 2, kFloorCell / 2};
        for (int a = 0; a < 3; ++a)
            object.position[a] = int32_t(half[a]);
        object.radius = int32_t(std::ceil(std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2])));
        return;
    }
    if (s.shape == "demo")
    {
        // The cells reach from -64 to 64 on each axis, so the sphere is centred on the origin and
        // its radius is 64 times the root of 3, rounded up to 111.
        object.radius = int32_t(std::ceil(2 * kDemoCell * std::sqrt(3.0f)));
        return;
    }
    KvVec3f centre{v[0], v[1], v[2]};
    // A box needs its half diagonal. For a capsule v[3] is part of the direction, so the value
    // picked here is replaced just below.
    float radius = s.shape == "box" ? std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]) : v[3];
    if (s.shape == "capsule")
    {
        const KvVec3f dir{v[3], v[4], v[5]};
        // v[0] to v[2] are one end of the capsule's axis, so the centre lies half the length
        // further on. From the origin along +z with length 10 and radius 3 the centre is (0,0,5)
        // and the radius 8.
        centre = centre + dir / std::sqrt(KvDot(dir, dir)) * (v[6] * 0.5f);
        radius = v[6] * 0.5f + v[7];
    }
    // A capsule's centre may be fractional or past the world's edge even though its start is not;
    // the clamp brings it back to the range CheckShape allows.
    for (int a = 0; a < 3; ++a)
        object.position[a] = int32_t(std::clamp(std::round(centre[a]), -kWorldHalf, kWorldHalf - 1));
    // Rounded up so that the cast does not shrink the sphere. The cap matters for a box, whose
    // half diagonal can exceed the world's half extent though no side does.
    object.radius = int32_t(std::ceil(std::min(radius, kWorldHalf)));
}

// Both a null object and an object without text give "none", so callers can pass a miss straight
// in.
const char* NameOf(const _QvObj2_* object)
{
    const char* text = object ? object->name.CStr() : nullptr;
    return text ? text : "none";
}
} // namespace

bool ParseScene(std::istream& input, const std::string& name, SceneFile& scene, std::string& error)
{
    scene = {};
    bool matrixSeen = false;
    std::string text;
    // Blank and comment lines are counted too, so the number in an error is the one an editor
    // shows.
    for (int line = 1; std::getline(input, text); ++line)
    {
        if (const size_t hash = text.find('#'); hash != std::string::npos)
            text.resize(hash);
        std::istringstream words(text);
        std::string kind;
        if (!(words >> kind))
            continue;
        std::vector<float> v;
        // Every word after the kind must be a number, whatever the kind. This runs first, so a
        // line with an unknown kind and a bad number is reported for the number.
        for (std::string word; words >> word;)
        {
            float f;
            if (!ParseNumber(word, f))
                return Malformed(name, line, "\"" + word + "\" is not a finite number", error);
            v.push_back(f);
        }
        if (kind == "class")
        {
            if (v.size() != 1 || !IsInteger(v[0], -1, 255))
                return Malformed(name, line, "class takes a row from -1 to 255", error);
            if (scene.classRows.size() >= 256)
                return Malformed(name, line, "more than 256 classes", error);
            scene.classRows.push_back(int32_t(v[0]));
        }
        else if (kind == "matrix")
        {
            // The test for an empty list has to come before v[0] is read; the same order holds in
            // the branches below.
            if (matrixSeen || v.empty() || !IsInteger(v[0], 0, 4))
                return Malformed(name, line, "one matrix line, shift 0 to 4", error);
            // Shift 1 means rows of 2 bytes and at most 2 rows. "matrix 1 1 0 0 1" is two whole
            // rows, while three bytes after the shift are refused.
            const size_t row = size_t(1) << int(v[0]);
            if (v.size() == 1 || (v.size() - 1) % row != 0 || v.size() - 1 > row * row)
                return Malformed(name, line, "the bytes are not whole rows", error);
            for (size_t i = 1; i < v.size(); ++i)
            {
                if (!IsInteger(v[i], 0, 255))
                    return Malformed(name, line, "a byte is not 0 to 255", error);
                scene.interactionMatrix.push_back(uint8_t(v[i]));
            }
            scene.interactionShift = int(v[0]);
            matrixSeen = true;
        }
        else if (kind == "declare")
        {
            if (scene.objects.empty() || v.size() != 2 || !IsInteger(v[0], 0, 3) || !IsInteger(v[1], 0, 7))
                return Malformed(name, line, "declare takes a simple type 0-3 and a complex type 0-7 after an "
                                             "object",
                                 error);
            // Applies to the object line read last; a second declare for the same object replaces
            // the first.
            scene.objects.back().declaredSimple = int(v[0]);
            scene.objects.back().declaredComplex = int(v[1]);
        }
        else if (const auto it = ShapeArity().find(kind); it != ShapeArity().end())
        {
            if (v.size() != it->second + 1)
                return Malformed(name, line,
                                 kind + " takes a class and " + std::to_string(it->second) + " numbers", error);
            if (!IsInteger(v[0], -1, 255))
                return Malformed(name, line, "the class is not -1 to 255", error);
            // The class is dropped here, so from now on index 0 is the shape's first number, as
            // CheckShape, GiveVolumes and Bound expect.
            std::vector<float> values(v.begin() + 1, v.end());
            if (const char* why = CheckShape(kind, values))
                return Malformed(name, line, why, error);
            // This limit matches the highest index RunScene accepts for contacts, 99999.
            if (scene.objects.size() >= 100000)
                return Malformed(name, line, "more than 100000 objects", error);
            // The two -1 values mean that no types are declared. The line number is kept for
            // errors that show up while building.
            scene.objects.push_back({kind, int32_t(v[0]), std::move(values), -1, -1, line});
        }
        else
            return Malformed(name, line, "unknown kind \"" + kind + "\"", error);
    }
    // The defaults apply when the file has neither kind of line. A matrix alone leaves the scene
    // without classes.
    if (scene.classRows.empty() && !matrixSeen)
    {
        scene.classRows = {-1, 0};
        scene.interactionMatrix = {1};
    }
    error.clear();
    return true;
}

// On failure, whatever was built so far stays in the worlds and the caller has to run ClearScene,
// as RunScene does.
bool BuildScene(const SceneFile& scene, std::vector<_QvObj2_*>& objects, std::string& error)
{
    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    for (const int32_t row : scene.classRows)
    {
        const int32_t slot = physics.classes.Acquire(true);
        if (slot < 0)
        {
            error = "the class table is full";
            return false;
        }
        physics.classes.Get(slot)->interactionRow = row;
    }
    physics.interactionShift = uint8_t(scene.interactionShift);
    physics.interactionMatrix = scene.interactionMatrix;
    if (!world.cellRoot)
    {
        error = "the world has no octree";
        return false;
    }
    for (const SceneObject& s : scene.objects)
    {
        const std::string where = "line " + std::to_string(s.line) + ": ";
        const int32_t slot = world.objects.Acquire(true);
        _QvObj2_* object = slot >= 0 ? QvObj2::Create(true) : nullptr;
        if (!object)
        {
            // The slot was acquired but no object could be made, so it is handed back before
            // leaving.
            if (slot >= 0)
                world.objects.Release(slot);
            error = where + "the object pools ran dry";
            return false;
        }
        world.objects.Set(slot, object);
        object->SetIndex(slot);
        object->classIndex = s.classIndex;
        // All three must be -1 before GiveVolumes, which leaves them alone for a plain sphere.
        object->dynamicPropsIndex = object->volumeIndex = object->worldVolumeIndex = -1;
        const std::string label = "o" + std::to_string(slot);
        object->name.Assign(label.c_str());
        object->path.Assign(("/scene/" + label).c_str());
        objects.push_back(object);
        if (!GiveVolumes(world, *object, s))
        {
            error = where + "the volume pools ran dry";
            return false;
        }
        // Done after GiveVolumes so that the declared types have the last word. ParseScene sets
        // both numbers together, so testing one is enough.
        if (s.declaredSimple >= 0)
            object->flags = (object->flags & ~kQvObjVolumeTypeMask) |
                            uint32_t(s.declaredSimple) << kQvObjSimpleTypeShift |
                            uint32_t(s.declaredComplex) << kQvObjComplexTypeShift;
        // Sets the radius that PlacementLevel reads next.
        Bound(*object, s);
        const uint32_t level = PlacementLevel(object->radius);
        // The level goes in twice, from bit 3 and from bit 8; level 7 gives 0x739.
        object->cellPlacement = 1u | level << 3 | level << 8;
        if (SceneCell::InsertObject(world.cellRoot, object, false) != 0)
        {
            error = where + "the object cannot be registered in the octree";
            return false;
        }
    }
    return true;
}

void ClearScene()
{
    // The objects go first, while the world holding their slots still exists. Existing avoids
    // creating a world just to empty it.
    if (QvObjWorld* world = QvObjWorld::Existing())
        _QvObj2_::DestroyAllObjects(*world, true);
    QvObjWorld::TearDown();
    KvPhysWorld::TearDown();
}

void Raycast(const KvCDSegment& segment, int32_t classIndex, std::string& out, Hash& hash)
{
    QvCDRec rec;
    QvObj2CellTest(segment, classIndex, rec);
    // The record's collidee is read only when something was counted; a miss is hashed as index -1.
    const _QvObj2_* hit = rec.count > 0 ? rec.bestCollidee : nullptr;
    out += "raycast count=" + std::to_string(rec.count) + " object=" + NameOf(hit);
    hash.Add(uint32_t(rec.count));
    hash.Add(uint32_t(hit ? hit->index : -1));
    if (hit)
    {
        // The direction has length 1 when RunScene built the segment, so t is a distance in DC:
        // from z = 100 straight down, t = 40 ends at z = 60.
        const KvVec3f point = segment.origin + segment.dir * rec.hitT;
        out += " t=" + Fixed(rec.hitT) + " point=" + Fixed(point);
        hash.Add(rec.hitT);
        hash.Add(point);
    }
    out += "\n";
}

void Contacts(_QvObj2_& object, std::string& out, Hash& hash)
{
    QvCDRec rec;
    _KvCDObjCase(object, rec);
    const _QvObj2_* best = rec.count > 0 ? rec.bestCollidee : nullptr;
    out += "contacts " + std::string(NameOf(&object)) + " count=" + std::to_string(rec.count);
    hash.Add(uint32_t(rec.count));
    hash.Add(uint32_t(best ? best->index : -1));
    // Depth and normal enter the text and the hash only when there is a contact.
    if (rec.count > 0)
    {
        out += " depth=" + Fixed(rec.lastDepth) + " normal=" + Fixed(rec.normal);
        hash.Add(rec.lastDepth);
        hash.Add(rec.normal);
    }
    out += " bestCollidee=" + std::string(NameOf(best)) + "\n";
}

void CacheCounters(std::string& out)
{
    const KvCDTerrainBtCache& cache = KvPhysWorld::Get().brickCache;
    const uint64_t lookups = cache.hits + cache.misses;
    char percent[32];
    // With no lookups the rate prints as 0.0 instead of dividing by zero; 90 hits and 10 misses
    // print 90.0.
    std::snprintf(percent, sizeof percent, "%.1f", lookups ? 100.0 * double(cache.hits) / double(lookups) : 0.0);
    out += "cache stores=" + std::to_string(cache.stores) + " misses=" + std::to_string(cache.misses) +
           " collisions=" + std::to_string(cache.collisions) + " hits=" + std::to_string(cache.hits) +
           " hit%=" + percent + "\n";
}

namespace
{
void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}

// out is overwritten even on failure, so a caller must not go on with it; RunScene stops with the
// usage text.
bool ParseLong(const char* text, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return end && *end == 0 && end != text && errno == 0 && out >= lo && out <= hi;
}

int Usage()
{
    std::fprintf(stderr, "usage: kvphys-probe scene FILE raycast OX OY OZ DX DY DZ LENGTH [--class C]\n"
                         "       kvphys-probe scene FILE contacts OIDX [--repeat N] [--demo DEMO.kv]\n");
    return 2;
}
} // namespace

int RunScene(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "scene") != 0)
        return -1;
    if (argc < 4)
        return Usage();
    const std::string query = argv[3];
    KvCDSegment segment{};
    long classIndex = 1, objectIndex = 0, repeat = 1;
    const char* demo = nullptr;
    if (query == "raycast")
    {
        // Eleven arguments are the program, "scene", the file, "raycast" and seven numbers;
        // --class and its value make thirteen.
        if (argc != 11 && !(argc == 13 && std::strcmp(argv[11], "--class") == 0))
            return Usage();
        float v[7];
        for (int i = 0; i < 7; ++i)
            if (!ParseNumber(argv[4 + i], v[i]))
                return Usage();
        const KvVec3f dir{v[3], v[4], v[5]};
        const float length = std::sqrt(KvDot(dir, dir));
        // Written as negated comparisons so that a NaN is refused as well.
        if (!(length > 0.0f) || !(v[6] >= 0.0f))
            return Usage();
        segment = {{v[0], v[1], v[2]}, dir / length, v[6]};
        if (argc == 13 && !ParseLong(argv[12], -1, 255, classIndex))
            return Usage();
    }
    else if (query == "contacts")
    {
        // Five arguments plus whole option pairs always make an odd count, so an even one means an
        // option without its value. This is what lets the loop read argv[i + 1].
        if (argc < 5 || argc % 2 == 0 || !ParseLong(argv[4], 0, 99999, objectIndex))
            return Usage();
        for (int i = 5; i < argc; i += 2)
        {
            if (std::strcmp(argv[i], "--demo") == 0)
                demo = argv[i + 1];
            else if (std::strcmp(argv[i], "--repeat") != 0 || !ParseLong(argv[i + 1], 1, 1000000, repeat))
                return Usage();
        }
    }
    else
        return Usage();

    std::ifstream file(argv[2]);
    if (!file)
    {
        std::fprintf(stderr, "kvphys-probe: cannot read %s\n", argv[2]);
        return 2;
    }
    SceneFile scene;
    std::string error;
    if (!ParseScene(file, argv[2], scene, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Checked before anything is built, because the index is later used on the vector without
    // another test.
    if (query == "contacts" && size_t(objectIndex) >= scene.objects.size())
    {
        std::fprintf(stderr, "kvphys-probe: the scene has no object %ld\n", objectIndex);
        return 2;
    }
    kvOut.SetOutputCallback(&PrintToStdout);
    std::vector<_QvObj2_*> objects;
    int status = 0;
    QvObjWorld& world = QvObjWorld::Get();
    // The import must come before BuildScene: demo segments read this collection, and a floor line
    // reuses it instead of making its own.
    if (demo &&
        !(world.SetLayerManager(0, 13) && ke::database::ImportKvScene(*world.GetCollection(0), demo, nullptr, nullptr)))
    {
        std::fprintf(stderr, "kvphys-probe: cannot load %s\n", demo);
        status = 2;
    }
    else if (!BuildScene(scene, objects, error))
    {
        std::fprintf(stderr, "kvphys-probe: %s\n", error.c_str());
        status = 2;
    }
    else
    {
        Hash hash;
        std::string out;
        if (query == "raycast")
            Raycast(segment, int32_t(classIndex), out, hash);
        else
        {
            // The text is cleared on each pass, so one result is printed, but the hash takes in
            // every pass and therefore depends on N. The cache counters cover all passes together.
            for (long i = 0; i < repeat; ++i)
            {
                out.clear();
                Contacts(*objects[size_t(objectIndex)], out, hash);
            }
            CacheCounters(out);
        }
        std::fflush(stdout);
        std::printf("%shash=%08x\n", out.c_str(), hash.value);
    }
    // Reached from all three branches above, so a half-built scene is emptied too. The callback is
    // removed afterwards, so text printed during the teardown still has somewhere to go.
    ClearScene();
    kvOut.SetOutputCallback(nullptr);
    return status;
}
} // namespace kvphysprobe
