// kvphys-probe: the physics objects and collision primitives from the
// command line.
//
//   kvphys-probe prims FILE
//     One primitive pair per line ('#' starts a comment). The whole file is
//     read first: a malformed line is named on stderr and nothing runs
//     (exit 2). Each pair prints its pre-test verdict, the record's count,
//     depth, normal, side points and hitT, and the CDStats it raised; the
//     last line is hash= over the exact bits of every printed value.
//   kvphys-probe objects --count N
//     N objects with frames, meshes, capsule hierarchies and their world
//     copies, moved, then DestroyAllObjects(true); prints every pool's used
//     count and exits 1 unless all are 0.
//
// Pair lines (numbers are floats; a capsule is p0 dir length radius, a
// segment origin dir length, a box centre half-extents and three rotation
// angles):
//   sphi-sphi  SPHERE SPHERE SWELL        sphf-sphi  SPHERE SPHERE SWELL
//   point-sphi POINT SPHERE SWELL         seg-sphi   SEGMENT SPHERE SWELL HITT
//   seg-caps   SEGMENT CAPSULE SWELL HITT caps-caps  CAPSULE CAPSULE SWELL
//   sphf-caps  SPHERE CAPSULE SWELL       sphf-box   SPHERE BOX SWELL
//   seg-box    SEGMENT BOX SWELL HITT     box-box    BOX BOX SWELL
//   frame      KIND OFFSET ANGLES POINT   list       CAPACITY DEPTH...

#include "kvPhys/CDPairTests.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/VolumeHierarchy.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Pair
{
    std::string kind;
    std::vector<float> values;
    int line;
};

// Numbers each kind takes.
const std::map<std::string, size_t>& Arity()
{
    static const std::map<std::string, size_t> arity = {
        {"sphi-sphi", 9},  {"sphf-sphi", 9}, {"point-sphi", 8}, {"seg-sphi", 13}, {"seg-caps", 17},
        {"caps-caps", 17}, {"sphf-caps", 13}, {"sphf-box", 14}, {"seg-box", 18},  {"box-box", 19},
        {"frame", 10},
    };
    return arity;
}

// The exact bits of everything printed, FNV-1a in 32 bits.
struct Hash
{
    uint32_t value = 2166136261u;

    void Add(uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
        {
            value ^= (word >> (8 * i)) & 0xffu;
            value *= 16777619u;
        }
    }
    void Add(float f) { Add(std::bit_cast<uint32_t>(f)); }
    void Add(const KvVec3f& v)
    {
        Add(v.x);
        Add(v.y);
        Add(v.z);
    }
};

std::string Text(float f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(f));
    return buffer;
}

std::string Text(const KvVec3f& v)
{
    return "(" + Text(v.x) + "," + Text(v.y) + "," + Text(v.z) + ")";
}

bool ParseFloat(const std::string& word, float& out)
{
    errno = 0;
    char* end = nullptr;
    out = std::strtof(word.c_str(), &end);
    return end && *end == 0 && end != word.c_str() && errno != ERANGE;
}

bool ReadPairs(const char* path, std::vector<Pair>& pairs)
{
    std::ifstream file(path);
    if (!file)
    {
        std::fprintf(stderr, "kvphys-probe: cannot read %s\n", path);
        return false;
    }
    std::string text;
    for (int line = 1; std::getline(file, text); ++line)
    {
        if (const size_t hash = text.find('#'); hash != std::string::npos)
            text.resize(hash);
        std::istringstream words(text);
        Pair pair{{}, {}, line};
        if (!(words >> pair.kind))
            continue;
        std::string word;
        while (words >> word)
        {
            float value;
            if (!ParseFloat(word, value))
            {
                std::fprintf(stderr, "%s:%d: malformed: '%s' is not a number\n", path, line, word.c_str());
                return false;
            }
            pair.values.push_back(value);
        }
        const auto arity = Arity().find(pair.kind);
        const bool listOk = pair.kind == "list" && !pair.values.empty() && pair.values[0] >= 0 &&
                            pair.values[0] <= 1024 && float(int(pair.values[0])) == pair.values[0];
        if (pair.kind == "list" ? !listOk : (arity == Arity().end() || arity->second != pair.values.size()))
        {
            std::fprintf(stderr, "%s:%d: malformed: %s with %zu numbers\n", path, line, pair.kind.c_str(),
                         pair.values.size());
            return false;
        }
        pairs.push_back(std::move(pair));
    }
    return true;
}

// Reads the pair's numbers in order.
struct Reader
{
    const std::vector<float>& v;
    size_t at = 0;

    float F() { return v[at++]; }
    int I() { return kvphys::TruncToInt(F()); }
    KvVec3f V()
    {
        const float x = F(), y = F();
        return {x, y, F()};
    }
    Sphere<int32_t> Sphi()
    {
        const KvVec3f c = V();
        return {kvphys::TruncToInt(c.x), kvphys::TruncToInt(c.y), kvphys::TruncToInt(c.z), I()};
    }
    Sphere<float> Sphf()
    {
        const KvVec3f c = V();
        return {c.x, c.y, c.z, F()};
    }
    KvCDSegment Seg()
    {
        const KvVec3f o = V(), d = V();
        return {o, d, F()};
    }
    Capsulef Caps()
    {
        const KvVec3f p0 = V(), d = V();
        const float length = F();
        return {p0, d, length, F()};
    }
    // The box rotation lives in storage that outlasts the box.
    QvCDOBBm4 Box(TMatrix4<float>& rotation)
    {
        const KvVec3f centre = V(), half = V(), angles = V();
        const TMatrix3<float> r = QvJoint::Rotation(angles);
        rotation.SetIdentity();
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                rotation(row, c) = r(row, c);
        return {centre, half, &rotation};
    }
};

void PrintRecord(const QvCDRec& rec, Hash& hash)
{
    std::printf(" count=%lld depth=%s normal=%s side0=%s side1=%s hitT=%s", static_cast<long long>(rec.count),
                Text(rec.depth).c_str(), Text(rec.normal).c_str(), Text(rec.sidePoint[0]).c_str(),
                Text(rec.sidePoint[1]).c_str(), Text(rec.hitT).c_str());
    hash.Add(static_cast<uint32_t>(rec.count));
    hash.Add(rec.depth);
    hash.Add(rec.normal);
    hash.Add(rec.sidePoint[0]);
    hash.Add(rec.sidePoint[1]);
    hash.Add(rec.hitT);
}

void RunPair(const Pair& pair, Hash& hash)
{
    int32_t before[kCDStatsCount];
    std::memcpy(before, CDStats, sizeof before);
    Reader in{pair.values};
    QvCDRec rec;
    bool pre = false;
    std::printf("%d: %s", pair.line, pair.kind.c_str());
    const std::string& k = pair.kind;
    TMatrix4<float> rotationA, rotationB;
    if (k == "frame")
    {
        QvJointf frame;
        QvJoint::Reset(frame, 3u | uint32_t(in.I() & 7) << kQvJointKindShift);
        frame.offset = in.V();
        frame.angles = in.V();
        const KvVec3f p = QvJoint::ToParent(frame, in.V());
        std::printf(" point=%s\n", Text(p).c_str());
        hash.Add(p);
        return;
    }
    if (k == "list")
    {
        rec.contactList.maxHits = int32_t(pair.values[0]);
        std::printf(" added=");
        for (size_t i = 1; i < pair.values.size(); ++i)
        {
            const bool added = rec.AddContact({0, 0, 0}, {0, 0, 1}, pair.values[i]) != nullptr;
            std::printf("%d", added ? 1 : 0);
            hash.Add(uint32_t(added));
        }
        std::printf(" depths=");
        for (const QvCDContactNode* node = rec.contactList.hitChain; node; node = node->next)
        {
            std::printf("%s%s", node == rec.contactList.hitChain ? "" : ",", Text(node->value.key).c_str());
            hash.Add(node->value.key);
        }
        std::printf("\n");
        return;
    }
    if (k == "sphi-sphi" || k == "sphf-sphi" || k == "point-sphi")
    {
        const KvVec3f point = k == "point-sphi" ? in.V() : KvVec3f{};
        const Sphere<float> a = k == "point-sphi" ? Sphere<float>{point.x, point.y, point.z, 0} : in.Sphf();
        const Sphere<int32_t> b = in.Sphi();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        const Sphere<int32_t> ai{kvphys::TruncToInt(a.x), kvphys::TruncToInt(a.y), kvphys::TruncToInt(a.z),
                                 kvphys::TruncToInt(a.r)};
        if (k == "sphi-sphi")
        {
            pre = QvVolumeCDTestSphiSphi(ai, b, swell);
            QvVolumeCDIsect(ai, b, rec, 0);
        }
        else if (k == "sphf-sphi")
        {
            pre = QvVolumeCDTestSphfSphi(a, b, swell);
            QvVolumeCDIsect(a, b, rec, 0);
        }
        else
        {
            pre = QvVolumeCDTestPointSphi(point, b, swell);
            QvVolumeCDIsectPointSphere(point, {float(b.x), float(b.y), float(b.z)}, float(b.r), rec, 0);
        }
    }
    else if (k == "seg-sphi" || k == "seg-caps" || k == "seg-box")
    {
        const KvCDSegment s = in.Seg();
        const Sphere<int32_t> sphere = k == "seg-sphi" ? in.Sphi() : Sphere<int32_t>{};
        const Capsulef capsule = k == "seg-caps" ? in.Caps() : Capsulef{};
        const QvCDOBBm4 box = k == "seg-box" ? in.Box(rotationA) : QvCDOBBm4{};
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        rec.hitT = in.F();
        if (k == "seg-sphi")
        {
            pre = QvVolumeCDTestSegSphi(s, sphere, swell);
            QvVolumeCDIsect(s, sphere, rec);
        }
        else if (k == "seg-caps")
        {
            pre = QvVolumeCDTestSegCaps(s, capsule, swell);
            QvVolumeCDIsectSegCaps(s, capsule, rec);
        }
        else
        {
            pre = QvVolumeCDTestSegBox(s, box, swell);
            QvVolumeCDIsectSegBox(s, box, rec);
        }
    }
    else if (k == "caps-caps")
    {
        const Capsulef a = in.Caps(), b = in.Caps();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestCapsCapsPre(a, b, swell);
        QvVolumeCDIsect(a, b, rec, 0);
    }
    else if (k == "sphf-caps")
    {
        const Sphere<float> a = in.Sphf();
        const Capsulef b = in.Caps();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestCapsPointPre({a.x, a.y, a.z}, float(swell) + a.r, b);
        QvVolumeCDIsectSphereCaps({a.x, a.y, a.z}, a.r, b, rec, 0, true);
    }
    else if (k == "sphf-box")
    {
        const Sphere<float> a = in.Sphf();
        const QvCDOBBm4 box = in.Box(rotationA);
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestSphereBox(a, box, swell);
        QvVolumeCDIsectSphereBox(a, box, rec, 0);
    }
    else
    {
        const QvCDOBBm4 a = in.Box(rotationA), b = in.Box(rotationB);
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestBoxBox(a, b, swell);
    }
    std::printf(" pre=%d", pre ? 1 : 0);
    hash.Add(uint32_t(pre));
    PrintRecord(rec, hash);
    std::printf(" stats=");
    bool first = true;
    for (int i = 0; i < kCDStatsCount; ++i)
        if (const int32_t delta = CDStats[i] - before[i])
        {
            std::printf("%s%d:%d", first ? "" : ",", i, delta);
            hash.Add(uint32_t(i));
            hash.Add(uint32_t(delta));
            first = false;
        }
    std::printf("\n");
}

int Prims(const char* path)
{
    std::vector<Pair> pairs;
    if (!ReadPairs(path, pairs))
        return 2;
    Hash hash;
    for (const Pair& pair : pairs)
        RunPair(pair, hash);
    std::printf("hash=%08x\n", hash.value);
    return 0;
}

// A chain of three capsules along x, in object space.
QvvHierarchyElm* CapsuleChain()
{
    QvvHierarchyElm* root = nullptr;
    for (int i = 2; i >= 0; --i)
    {
        const Capsulef capsule{{float(i) * 8192.0f, 0, 0}, {1, 0, 0}, 8192.0f, 2048.0f};
        QvvHierarchyElm* elem = QvvHierarchyElm::Create(HELM_CAPSF32, root, nullptr, &capsule);
        if (!elem)
        {
            QvvHierarchyElm::FreeTree(root);
            return nullptr;
        }
        root = elem;
    }
    return root;
}

int Objects(long count)
{
    QvObjWorld& world = QvObjWorld::Get();
    for (long i = 0; i < count; ++i)
    {
        const int32_t slot = world.objects.Acquire(true);
        _QvObj2_* object = slot >= 0 ? QvObj2::Create(true) : nullptr;
        if (!object)
        {
            std::fprintf(stderr, "kvphys-probe: object %ld: the pools ran dry\n", i);
            world.objects.Release(slot);
            break;
        }
        world.objects.Set(slot, object);
        const TMatrix4<float> identity;
        object->SetFrame(&identity, i % 2 == 0);
        object->classIndex = object->dynamicPropsIndex = -1;
        object->SetIndex(slot);
        object->name.Assign("probe");
        TMatrix4<float> m;
        m(3, 0) = float(i % 1000) * 16384.0f;
        m(3, 2) = float(i / 1000) * 16384.0f;
        object->SetFrameMatrix(&m, false);
        object->SetCDVolumes(-1, -1);
        QvvHierarchyElm* local = CapsuleChain();
        QvvHierarchyElm* copy = local ? QvvHierarchyElm::CopyTree(local) : nullptr;
        const int32_t localSlot = world.AcquireCDVolume();
        const int32_t worldSlot = world.AcquireCDVolume();
        if (localSlot >= 0)
            world.cdVolumes.Get(localSlot)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, local);
        else
            QvvHierarchyElm::FreeTree(local);
        if (worldSlot >= 0)
            world.cdVolumes.Get(worldSlot)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, copy);
        else
            QvvHierarchyElm::FreeTree(copy);
        object->SetCDVolumes(localSlot, worldSlot);
        // Moved: the world copy follows the frame and grows the radius.
        object->SetPosition({m(3, 0) + 100.0f, 0.0f, m(3, 2)}, true, true);
    }
    std::printf("objects=%d radius0=%d\n", world.GetObjectCount(),
                world.objects.IsUsed(0) ? world.objects.Get(0)->radius : -1);
    _QvObj2_::DestroyAllObjects(world, true);

    struct Used
    {
        const char* name;
        uint32_t used;
    } const pools[] = {
        {"QvObj2", kvphys::PoolUsed<_QvObj2_>()},
        {"QvJointf", kvphys::PoolUsed<QvJointf>()},
        {"QvMesh", kvphys::PoolUsed<_QvMesh_>()},
        {"QvMeshObject", kvphys::PoolUsed<QvMeshObjectf>()},
        {"QvMeshLink", kvphys::PoolUsed<_TSimpleChain_<_QvMesh_*>>()},
        {"QvMeshObjectLink", kvphys::PoolUsed<_TSimpleChain_<QvMeshObjectf*>>()},
        {"KvCDVolumeStruc", kvphys::PoolUsed<_KvCDVolumeStruc>()},
        {"QvvHierarchyElm", kvphys::PoolUsed<QvvHierarchyElm>()},
        {"QvvCapsf32", kvphys::PoolUsed<Capsule<float>>()},
    };
    bool clean = true;
    for (const Used& pool : pools)
    {
        std::printf("pool %s used %u\n", pool.name, pool.used);
        clean = clean && pool.used == 0;
    }
    world.objects.Clear();
    world.meshes.Clear();
    world.cdVolumes.Clear();
    return clean ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: kvphys-probe prims FILE\n       kvphys-probe objects --count N\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "prims") == 0)
        return Prims(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "objects") == 0 && std::strcmp(argv[2], "--count") == 0)
    {
        char* end = nullptr;
        const long count = std::strtol(argv[3], &end, 10);
        if (!end || *end || count < 0 || count > 10000000)
            return Usage();
        return Objects(count);
    }
    return Usage();
}
