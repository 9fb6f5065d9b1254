// kvphys-probe: the physics objects, the collision primitives and the
// physics module's routines for other subsystems from the command line.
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
//   kvphys-probe scene FILE raycast OX OY OZ DX DY DZ LENGTH [--class C]
//     builds the scene file's classes and objects (Scene.h) and casts the
//     segment with QvObj2CellTest (class 1 unless given): count, hit
//     object, t and hit point, then hash=
//   kvphys-probe scene FILE contacts OIDX [--repeat N] [--demo DEMO.kv]
//     tests object OIDX by its declared volumes (_KvCDObjCase) N times
//     (with --demo, the .kv scene loaded as collection 0 first):
//     the last query's count, deepest depth, normal and bestCollidee, the
//     collision reports as they are printed, the terrain brick cache's
//     counters, then hash= over all queries
//   kvphys-probe radiusmap OUT.png
//       plots a tyre into a radius map, reduces, filters and dilates it and
//       writes the map's image (each pixel 4 x 4) with its summary rows
//   kvphys-probe turbulence OUT.png
//       writes 256 x 256 pixels of four-octave turbulence, wrapping at 256
//   kvphys-probe csg-slice OUT.png
//       writes the z = 0 slice of a box minus a cylinder (dispatch index
//       116), 256 x 256 lattice points, inside white
//   kvphys-probe polygonise --field sphere --n N OUT.obj
//       polygonises a sphere of radius 0.4 N sampled on an N^3 lattice cell by
//       cell, writes the triangles as a Wavefront OBJ file and prints their
//       count and the vertices' largest distance from the sphere in cells
//   kvphys-probe polygonise --mask M
//       prints the records of mask M on the unit cell (primary corners at 2 x
//       the offsets, secondary at the offsets, set corners -1, others +1)
//       with expand 0 and 0.5, and the centroid
//   kvphys-probe lodgrid DEMO.kv
//       loads a .kv scene (the kvtool make-demo sphere), reads its 16-bit
//       layer "normal" as the 16-bit colour layer of a level sample cache and
//       prints a shell voxel's decoded colour, the sphere's centre (no colour
//       up to level 3), the window counters of the first query and of a
//       one-cell x move, and blends at points without level-0 colour with
//       the eight level-1 cells they blend, uncached and cached (then the
//       cells as the cache holds them)
//   kvphys-probe massprops --budget N
//     samples a sphere hierarchy of radius 8192 DC (density 1000, point
//     samples) at the budget, writes the mass-property report line and then
//     "mass=… ixx=… hits=…"
//   kvphys-probe sim FILE --frames N [--fixture]
//     runs the file's bodies and springs (Sim.h) through N frames of the
//     legacy physics step: the domain changes and DumpDomains, per frame
//     the fixture class's influences, the sub-step domains and the frame
//     statistics, with --fixture the integrated positions and each visit's
//     contact count (_KvCDObjCase among the bodies); then the
//     sub-step domains of the whole run and hash= over the exact bits of
//     domains, influences, positions and contact counts. A malformed line
//     exits 2.
//   kvphys-probe camkey
//       prints two camera keys' 23 values, Sum(a, Difference(b, a)) next to
//       b's, and a default key's fovX next to 2 atan(tan(fovY / 2) x 16/9)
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

#include "Tools/kvphys-probe/Pairs.h"
#include "Tools/kvphys-probe/Routines.h"
#include "Tools/kvphys-probe/Scene.h"
#include "Tools/kvphys-probe/Sim.h"
#include "kvPhys/MassProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using kvphysprobe::Pair;

int Prims(const char* path)
{
    std::ifstream file(path);
    if (!file)
    {
        std::fprintf(stderr, "kvphys-probe: cannot read %s\n", path);
        return 2;
    }
    std::vector<Pair> pairs;
    std::string error;
    if (!kvphysprobe::ParsePairs(file, path, pairs, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    kvphysprobe::Hash hash;
    for (const Pair& pair : pairs)
    {
        std::string line;
        kvphysprobe::RunPair(pair, line, hash);
        std::fputs(line.c_str(), stdout);
    }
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
        const int32_t localSlot = world.AllocLegacyCDVolume();
        const int32_t worldSlot = world.AllocLegacyCDVolume();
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
    QvObjWorld::TearDown();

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
    return clean ? 0 : 1;
}

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}

int MassProps(uint64_t budget)
{
    kvOut.SetOutputCallback(&PrintToStdout);
    QvObjWorld& world = QvObjWorld::Get();
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* object = QvObj2::Create(true);
    world.objects.Set(slot, object);
    const TMatrix4<float> identity;
    object->SetFrame(&identity, false);
    object->classIndex = object->dynamicPropsIndex = -1;
    object->SetIndex(slot);
    object->radius = 8192;
    const Sphere<float> sphere{0, 0, 0, 8192.0f};
    const int32_t volumes[2] = {world.AllocLegacyCDVolume(), world.AllocLegacyCDVolume()};
    for (const int32_t volume : volumes)
        world.cdVolumes.Get(volume)->SetComplexVolume(CDV_COMPLEX_HIERARCHY,
                                                      QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &sphere));
    object->SetCDVolumes(volumes[0], volumes[1]);
    const _KvPhysMassProps props(object, 1000.0f, budget, true, -1.0f, "probe");
    std::printf("mass=%.1f ixx=%.1f hits=%llu\n", double(props.mass), double(props.inertiaDiagonal[0]),
                static_cast<unsigned long long>(props.hitCount));
    QvObjWorld::TearDown();
    kvOut.SetOutputCallback(nullptr);
    return props.hitCount > 0 ? 0 : 1;
}

int Sim(const char* path, long frames, bool integrate)
{
    std::ifstream file(path);
    if (!file)
    {
        std::fprintf(stderr, "kvphys-probe: cannot read %s\n", path);
        return 2;
    }
    kvphysprobe::SimFile sim;
    std::string error;
    if (!kvphysprobe::ParseSim(file, path, sim, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::string out;
    kvphysprobe::Hash hash;
    kvphysprobe::RunSim(sim, int32_t(frames), integrate, out, hash);
    std::fputs(out.c_str(), stdout);
    std::printf("hash=%08x\n", hash.value);
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: kvphys-probe prims FILE\n       kvphys-probe objects --count N\n"
                         "       kvphys-probe scene FILE raycast|contacts ...\n"
                         "       kvphys-probe radiusmap|turbulence|csg-slice OUT.png | camkey | lodgrid DEMO.kv |\n"
                         "       kvphys-probe polygonise --field sphere --n N OUT.obj | polygonise --mask M\n"
                         "       kvphys-probe massprops --budget N\n"
                         "       kvphys-probe sim FILE --frames N [--fixture]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (const int status = kvphysprobe::RunRoutine(argc, argv); status >= 0)
        return status;
    if (const int status = kvphysprobe::RunScene(argc, argv); status >= 0)
        return status;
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
    if (argc == 4 && std::strcmp(argv[1], "massprops") == 0 && std::strcmp(argv[2], "--budget") == 0)
    {
        char* end = nullptr;
        const long long budget = std::strtoll(argv[3], &end, 10);
        if (!end || *end || budget < 0 || budget > 100000000)
            return Usage();
        return MassProps(uint64_t(budget));
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "sim") == 0 && std::strcmp(argv[3], "--frames") == 0 &&
        (argc == 5 || std::strcmp(argv[5], "--fixture") == 0))
    {
        char* end = nullptr;
        const long frames = std::strtol(argv[4], &end, 10);
        if (!end || *end || frames < 0 || frames > 100000)
            return Usage();
        return Sim(argv[2], frames, argc == 6);
    }
    return Usage();
}
