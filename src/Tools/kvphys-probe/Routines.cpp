// The physics module's routines for other subsystems, as kvphys-probe's
// subcommands (listed in main.cpp).

#include "Tools/kvphys-probe/Routines.h"

#include "kvPhys/CamPathElm.h"
#include "kvPhys/CellPolygoniser.h"
#include "kvPhys/CsgPointTest.h"
#include "kvPhys/RadiusMap.h"
#include "kvPhys/VolumeLodGrid.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "kv_t/Bitmap.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// These become the result of RunRoutine, where 0 is success and -1 means that no routine took the
// command.
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

// Builds an opaque grey pixel. Values outside 0 to 255 are clamped, so 300 gives white, and 128
// gives 0xFF808080.
uint32_t Grey(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(std::clamp(value, 0, 255));
    return 0xFF000000u | v << 16 | v << 8 | v;
}

int Save(const Bitmap& picture, const char* path)
{
    if (const unsigned error = picture.SavePNG(path); error != 0)
    {
        std::fprintf(stderr, "kvphys-probe: cannot write %s (PNG error %u)\n", path, error);
        return kFailed;
    }
    return 0;
}

// Plots a synthetic tyre into a radius map and saves all its levels in one picture. The map writes
// through image.data(), so the vector must keep its size while the map is in use.
int RadiusMapPicture(const char* path)
{
    constexpr int32_t kWidth = 128, kRows = 64, kScale = 4;
    std::vector<uint8_t> image(static_cast<size_t>(kWidth) * kRows, 0);
    // The rectangles halve in size from level to level, 128x32 down to 16x4, and are placed so
    // that they don't overlap in the 128x64 image.
    KvRadiusMap map{kWidth, image.data(), {{0, 0, 128, 32}, {0, 36, 64, 16}, {0, 54, 32, 8}, {64, 54, 16, 4}},
                    32.0f, 1600.0f};
    // A tyre of 3,000 DC radius and 1,000 DC width, with a flat spot and a
    // tread groove, as a ring of voxel boxes.
    const KvVec3i centre{0, 0, 0};
    for (int32_t step = 0; step < 720; ++step)
    {
        const float angle = static_cast<float>(step) * 6.2831853f / 720.0f;
        // Steps 101 to 129 get the smaller radius. At 128 columns for 720 steps, they lie about 18
        // to 23 columns on from step 0, which is why the printout looks at column 19.
        const float radius = step > 100 && step < 130 ? 2700.0f : 3000.0f;
        for (int32_t z = -500; z < 500; z += 64)
        {
            // With starts at -500 and steps of 64, this skips the boxes at -52 and 12, leaving a
            // groove from z = -52 to 76.
            if (z > -64 && z < 64)
                continue;
            const int32_t x = static_cast<int32_t>(std::sin(angle) * radius);
            const int32_t y = static_cast<int32_t>(std::cos(angle) * radius);
            map.PlotBoxGrid(AABB3i{x - 32, y - 32, z, x + 32, y + 32, z + 64}, centre, 2, 0);
        }
    }
    for (int32_t level = 1; level < 4; ++level)
        map.ReduceLevel(level);
    for (int32_t level = 0; level < 4; ++level)
        map.ColumnMax(level);
    map.AngularFilter(0, 16);
    map.Dilate(1, 3);

    Bitmap picture;
    if (picture.Alloc(kWidth * kScale, kRows * kScale, true) != 0)
        return kFailed;
    // Each map value becomes a 4x4 block: pixel (5, 9) shows the value at column 1, row 2.
    for (int32_t y = 0; y < kRows * kScale; ++y)
        for (int32_t x = 0; x < kWidth * kScale; ++x)
            picture.At(x, y) = Grey(image[static_cast<size_t>(y / kScale) * kWidth + x / kScale]);
    std::printf("radius map: level 0 profile column 0 = %d, flat spot column 19 = %d\n", image[33 * kWidth],
                image[33 * kWidth + 19]);
    return Save(picture, path);
}

int TurbulencePicture(const char* path)
{
    constexpr int32_t kSize = 256;
    KvNoiseOctaves octaves;
    octaves.Init(4, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f);
    octaves.wrap[0] = octaves.wrap[1] = octaves.wrap[2] = kSize - 1;
    Bitmap picture;
    if (picture.Alloc(kSize, kSize, true) != 0)
        return kFailed;
    float largest = 0.0f;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
        {
            // Sixteen pixels make one noise unit, so the picture covers 16 units each way in the
            // plane z = 0.5; pixel 40 lies at 2.5.
            const float p[3] = {static_cast<float>(x) / 16.0f, static_cast<float>(y) / 16.0f, 0.5f};
            const float t = octaves.Turbulence(p);
            largest = std::max(largest, t);
            // Turbulence above 1 shows as white because Grey clamps it, while the printed largest
            // value is taken before clamping.
            picture.At(x, y) = Grey(static_cast<int32_t>(t * 255.0f));
        }
    std::printf("turbulence: %d x %d, largest %.4f\n", kSize, kSize, largest);
    return Save(picture, path);
}

// Declared ahead because the polygonise functions return its result, and it is defined after them.
int RoutineUsage();

// Draws the plane z = 0 through a box with a cylinder cut out of it, white where a point is inside
// the result.
int CsgSlice(const char* path)
{
    constexpr int32_t kSize = 256;
    QvvCsgOperand box{};
    // The axes turn the box by about 20 degrees around z, so the slice also exercises a box that
    // isn't aligned with the picture.
    box.box = {{0, 0, 0}, 1, {{0.94f, 0.34f, 0}, {-0.34f, 0.94f, 0}, {0, 0, 1}}, {90, 60, 50}};
    QvvCsgOperand cylinder{};
    cylinder.capsule = {{20, -10, -100}, {0, 0, 1}, 200, 35};
    const QvvCsgNode node(CSG_SUBTRACT, CSG_BOX, box, CSG_CYLINDER, cylinder);
    Bitmap picture;
    if (picture.Alloc(kSize, kSize, true) != 0)
        return kFailed;
    int32_t inside = 0;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
        {
            // Pixel rows run downwards, so y is flipped to put positive y at the top. Pixel (0, 0)
            // samples (-128, 128) and pixel (128, 128) samples the origin.
            const bool in = QvCsgNodeContains(node, static_cast<float>(x - kSize / 2),
                                              static_cast<float>(kSize / 2 - y), 0.0f);
            inside += in;
            picture.At(x, y) = Grey(in ? 255 : 0);
        }
    std::printf("csg-slice: dispatch index %d, %d of %d points inside\n", node.DispatchIndex(), inside,
                kSize * kSize);
    return Save(picture, path);
}

// Fills the global corner tables that the cell operations work from, so it must run before each
// new cell. Bit 0 of the corner number steps in x, bit 1 in y and bit 2 in z: corner 5 of cell (0,
// 0, 0) with scale 2 is at (2, 0, 2).
void SetCorners(int32_t x, int32_t y, int32_t z, int32_t scale, int32_t auxScale)
{
    for (int k = 0; k < 8; ++k)
    {
        const int32_t offsets[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
        const int32_t base[3] = {x, y, z};
        for (int a = 0; a < 3; ++a)
        {
            KvPhysGenCellCornerPos[k][a] = scale * (base[a] + offsets[a]);
            KvPhysGenCellCornerAux[k][a] = auxScale * (base[a] + offsets[a]);
        }
    }
}

// Runs the table's operation for one corner mask, once without expansion and once with 0.5, and
// prints the triangles it writes.
int PolygoniseMask(int mask)
{
    if (mask < 0 || mask > 255)
        return RoutineUsage();
    const KvPhysGenCellCase operation = KvPhysGenCellCaseTable[mask];
    if (operation == nullptr)
    {
        std::printf("mask %d: no polygon\n", mask);
        return 0;
    }
    SetCorners(0, 0, 0, 2, 1);
    // A set bit makes the corner negative, the same sign rule by which PolygoniseSphere builds its
    // mask.
    for (int k = 0; k < 8; ++k)
        KvPhysGenCellCornerVal[k] = mask & (1 << k) ? -1.0f : 1.0f;
    // A polygon of n corners is written as n - 2 triangles of three records each, so 12 records
    // hold up to n = 6.
    KvPhysGenCellVertex records[12];
    for (const float expand : {0.0f, 0.5f})
    {
        // Set again before each run, so that both write from the start of records.
        KvPhysGenCellOut = records;
        const int32_t n = operation(expand);
        std::printf("mask %d expand %g: n = %d, %d records\n", mask, expand, n, 3 * (n - 2));
        for (int r = 0; r < 3 * (n - 2); ++r)
            std::printf("  (%g, %g, %g, %g, %g, %g)\n", records[r].primary[0], records[r].primary[1],
                        records[r].primary[2], records[r].secondary[0], records[r].secondary[1],
                        records[r].secondary[2]);
        std::printf("  centroid (%f, %f, %f)\n", KvPhysGenCellCentroid[0], KvPhysGenCellCentroid[1],
                    KvPhysGenCellCentroid[2]);
    }
    return 0;
}

// Samples a sphere on an n-cell cube, collects the triangles of each cell and writes them as an
// OBJ mesh. A missing --n arrives here as 0 and is refused.
int PolygoniseSphere(int32_t n, const char* path)
{
    if (n < 2 || n > 1024)
        return RoutineUsage();
    // The sphere stays a tenth of n away from the cube's sides, so the surface isn't cut off: for
    // n = 10 it reaches from 1 to 9 on each axis.
    const float centre = static_cast<float>(n) * 0.5f, radius = static_cast<float>(n) * 0.4f;
    // Signed distance to the sphere: negative inside, positive outside.
    const auto field = [&](int32_t x, int32_t y, int32_t z) {
        const float dx = static_cast<float>(x) - centre, dy = static_cast<float>(y) - centre,
                    dz = static_cast<float>(z) - centre;
        return std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
    };
    std::vector<KvPhysGenCellVertex> vertices;
    KvPhysGenCellVertex records[12];
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                SetCorners(x, y, z, 1, 1);
                int mask = 0;
                for (int k = 0; k < 8; ++k)
                {
                    KvPhysGenCellCornerVal[k] = field(x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1));
                    // A corner exactly on the surface has the value 0 and counts as outside.
                    mask |= KvPhysGenCellCornerVal[k] < 0.0f ? 1 << k : 0;
                }
                const KvPhysGenCellCase operation = KvPhysGenCellCaseTable[mask];
                if (operation == nullptr)
                    continue;
                KvPhysGenCellOut = records;
                const int32_t count = operation(0.0f);
                // Whole triangles are appended, three records each, and no vertex is shared. The
                // face loop below depends on that grouping.
                vertices.insert(vertices.end(), records, records + 3 * (count - 2));
            }
    std::ofstream out(path);
    out.precision(9);
    float worst = 0.0f;
    for (const KvPhysGenCellVertex& v : vertices)
    {
        out << "v " << v.primary[0] << ' ' << v.primary[1] << ' ' << v.primary[2] << '\n';
        const float dx = v.primary[0] - centre, dy = v.primary[1] - centre, dz = v.primary[2] - centre;
        worst = std::max(worst, std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - radius));
    }
    // OBJ counts vertices from 1, hence the + 1: the first triangle is "f 1 2 3".
    for (size_t t = 0; t < vertices.size(); t += 3)
        out << "f " << t + 1 << ' ' << t + 2 << ' ' << t + 3 << '\n';
    // Closing before the test flushes the last buffered output, so a late write error is caught
    // along with a failure to open.
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "kvphys-probe: cannot write %s\n", path);
        return kFailed;
    }
    std::printf("polygonise: %zu triangles, largest distance from the sphere %.4f cells\n", vertices.size() / 3,
                worst);
    return 0;
}

// Reads the options in any order, starting after the command name. An option that lacks its value
// matches no branch, since a path may not begin with "--", and ends in the usage text, as does a
// second path.
int Polygonise(int argc, char** argv)
{
    std::string field;
    int32_t n = 0;
    bool sized = false;
    int mask = -1;
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--field" && i + 1 < argc)
            field = argv[++i];
        else if (arg == "--n" && i + 1 < argc)
        {
            n = std::atoi(argv[++i]);
            sized = true;
        }
        else if (arg == "--mask" && i + 1 < argc)
            mask = std::atoi(argv[++i]);
        else if (path == nullptr && arg.rfind("--", 0) != 0)
            path = argv[i];
        else
            return RoutineUsage();
    }
    // A mask prints one cell: a field, a lattice size or a file is a mistake.
    if (mask >= 0 && field.empty() && !sized && path == nullptr)
        return PolygoniseMask(mask);
    if (field == "sphere" && path != nullptr && mask < 0)
        return PolygoniseSphere(n, path);
    return RoutineUsage();
}

// Loads a scene, points a level-of-detail grid at its "normal" layer and prints sample queries,
// first single points and then blends near the shell.
int LodGrid(const char* path)
{
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    if (!ke::database::ImportKvScene(*manager, path, nullptr, nullptr))
    {
        std::fprintf(stderr, "kvphys-probe: cannot load %s\n", path);
        return kFailed;
    }
    ke::database::ILayer* colour = nullptr;
    // A slot may give null, so the pointer is tested before its name. The loop doesn't stop at a
    // match; if several layers have the name, the last one is used.
    for (uint64_t i = 0; i < manager->GetLayerSlotCount(); ++i)
        if (ke::database::ILayer* layer = manager->GetLayerChecked(int32_t(i)); layer && layer->name == "normal")
            colour = layer;
    if (colour == nullptr)
    {
        std::fprintf(stderr, "kvphys-probe: %s has no layer \"normal\"\n", path);
        return kFailed;
    }
    // The grid gets a bare pointer to the layer. The manager is declared earlier and therefore
    // destroyed later, so the layer source outlasts the grid.
    QvVolumeLodGrid grid;
    grid.colour16 = colour;
    if (grid.buffers.Setup(KvLevelBufferSet::Range(0, 3)) != 0)
        return kFailed;
    const float none[4] = {0, 0, 0, 0};
    // firstCached is the lowest level that goes through the cache. Levels end at 3, so 99 means no
    // caching and 0 means caching throughout.
    const auto show = [&](const char* what, int32_t x, int32_t y, int32_t z, int32_t level, int32_t firstCached) {
        const int32_t p[3] = {x, y, z};
        QvLodSample s;
        const QvLodRange r = grid.LocateLevels(0xFF, p, level, 3, s, firstCached, none);
        std::printf("%s (%d, %d, %d) level %d: rgba (%.6f, %.6f, %.6f, %.6f) level %d kind %d range (%d, %d)\n",
                    what, x, y, z, level, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3], s.level, s.kind, r.low,
                    r.high);
    };
    // The demo's shell at level 0 holds (x & 0xFF) | (y & 0xFF) << 8.
    const uint32_t v = (58u & 0xFF) | (3u & 0xFF) << 8;
    show("shell", 58, 3, 0, 0, 99);
    std::printf("  expected rgba (%.6f, %.6f, %.6f, 1)\n", static_cast<float>(v & 0x1f) / 31.0f,
                static_cast<float>((v >> 5) & 0x3f) / 63.0f, static_cast<float>(v >> 11) / 31.0f);
    show("centre", 0, 0, 0, 0, 0);
    // A reference, so later reads see the current counters. That is why the values before the move
    // are copied below, for the differences to be taken from.
    const KvLevelBufferSet::LevelRecord& level1 = grid.buffers.levels[1];
    std::printf("level 1 after the first query: lookups %llu, full resets %llu, cleared cells %llu\n",
                (unsigned long long)level1.lookups, (unsigned long long)level1.fullResets,
                (unsigned long long)level1.entriesReset);
    const int32_t origin = level1.originX;
    const uint64_t cleared = level1.entriesReset, rows = level1.partialRows;
    show("moved", (origin + 8) * 2, 0, 0, 1, 0);
    std::printf("level 1 after a one-cell x move: cleared cells +%llu, partial rows +%llu\n",
                (unsigned long long)(level1.entriesReset - cleared), (unsigned long long)(level1.partialRows - rows));

    // Just inside the level-0 shell, on four rows searched from outside in,
    // the colour blends the eight level-1 corners around the point (centres
    // at 2k + 1), each as the levels from 1 up give it (alpha 0 without
    // colour); printed with the corners and the point's place between them.
    int printed = 0;
    for (int32_t y = 0; y < 4; ++y)
    {
        bool inside = false;
        for (int32_t x = 400, inRow = 0; x > 0 && inRow < 3; --x)
        {
            const int32_t p[3] = {x, y, y / 2};
            QvLodSample fine;
            // The walk comes from outside, so the first coloured sample marks the shell. Points
            // count only after that, and only where level 0 itself has no colour; each row gives
            // at most three.
            if (grid.SampleLayers(fine, 0, QvVolumeLodGrid::kColour16, p, none).kind != 0)
                inside = true;
            if (!inside || fine.kind != 0)
                continue;
            float w[3];
            int32_t k0[3];
            for (int a = 0; a < 3; ++a)
            {
                // Finds the level-1 cell whose centre is at or just below the point. For 58 it is
                // cell 28 with centre 57, so the weight is 0.5. The shift rounds down below zero
                // too: 0 gives cell -1 with centre -1 and weight 0.5, where a division would give
                // cell 0 and a negative weight.
                k0[a] = (p[a] - 1) >> 1;
                w[a] = static_cast<float>(p[a] - (2 * k0[a] + 1)) / 2.0f;
            }
            // The eight corners as the levels give them, through the cache
            // from level firstCached up; the number that has colour.
            const auto cornersOf = [&](int32_t firstCached, std::string& corners) {
                int found = 0;
                for (int j = 0; j < 8; ++j)
                {
                    const int32_t c[3] = {2 * (k0[0] + (j & 1)) + 1, 2 * (k0[1] + (j >> 1 & 1)) + 1,
                                          2 * (k0[2] + (j >> 2 & 1)) + 1};
                    QvLodSample corner;
                    grid.LocateLevels(0xFF, c, 1, 3, corner, firstCached, none);
                    // A corner without colour is printed as four zeros, whatever its rgba holds,
                    // and isn't counted.
                    const bool coloured = corner.kind != 0;
                    found += coloured;
                    char text[96];
                    std::snprintf(text, sizeof text, " %.6f %.6f %.6f %.6f", coloured ? corner.rgba[0] : 0.0f,
                                  coloured ? corner.rgba[1] : 0.0f, coloured ? corner.rgba[2] : 0.0f,
                                  coloured ? corner.rgba[3] : 0.0f);
                    corners += text;
                }
                return found;
            };
            std::string corners;
            // With no coloured corner there is nothing to blend, so the point is passed over and
            // doesn't use up one of the row's three.
            if (cornersOf(99, corners) == 0)
                continue;
            for (const int32_t firstCached : {99, 0})
            {
                QvLodSample s;
                const QvLodRange r = grid.LocateLevels(0xFF, p, 0, 3, s, firstCached, none);
                // Cached, the corners are those the cache holds after the
                // blend, in 8 bits per channel.
                if (firstCached == 0)
                {
                    corners.clear();
                    cornersOf(0, corners);
                }
                std::printf("blend (%d, %d, %d) cached %d: rgba (%.6f, %.6f, %.6f, %.6f) level %d kind %d range (%d, "
                            "%d) at (%.2f, %.2f, %.2f) of%s\n",
                            p[0], p[1], p[2], firstCached == 0, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3], s.level,
                            s.kind, r.low, r.high, w[0], w[1], w[2], corners.c_str());
            }
            ++printed;
            ++inRow;
        }
    }
    // Finding no point to blend counts as a failure, so a scene without a usable shell doesn't
    // pass unnoticed.
    return printed > 0 ? 0 : kFailed;
}

// Checks that adding the difference of two camera keys to the first gives back the second. The
// outcome is only printed: the result is 0 however large the difference.
int CamKey()
{
    using KEEntityPath::_CamPathElm;
    const auto posed = [](float pitch, float yaw, float x) {
        _CamPathElm key;
        key.pitch = pitch;
        key.yaw = yaw;
        key.matrix[12] = x;
        key.fovY = 0.9f;
        key.fovX = 0.0f;
        key.Update(1);
        return key;
    };
    // Flattens a key into 23 numbers, the 16 matrix entries and then seven scalars, so in the
    // printed table rows 16 to 18 are pitch, yaw and roll.
    const auto values = [](const _CamPathElm& key) {
        std::vector<float> v(key.matrix, key.matrix + 16);
        v.insert(v.end(), {key.pitch, key.yaw, key.roll, key.fovX, key.fovY, key.nearDist, key.farDist});
        return v;
    };
    const _CamPathElm a = posed(0.2f, -0.4f, 100.0f);
    const _CamPathElm b = posed(-0.5f, 1.1f, 9000.0f);
    const std::vector<float> expected = values(b);
    const std::vector<float> got = values(_CamPathElm::Sum(a, _CamPathElm::Difference(b, a)));
    float worst = 0.0f;
    std::printf("value  b  Sum(a, Difference(b, a))\n");
    for (size_t i = 0; i < expected.size(); ++i)
    {
        std::printf("%2zu %14.7g %14.7g\n", i, expected[i], got[i]);
        // Relative for large values and absolute below 1, which avoids dividing by something near
        // zero: an error of 0.9 on 9000 counts as 0.0001.
        worst = std::max(worst, std::fabs(expected[i] - got[i]) / std::max(1.0f, std::fabs(expected[i])));
    }
    const _CamPathElm defaults;
    std::printf("largest relative difference %.3g\n", worst);
    // Prints the default horizontal angle beside one worked out from a half angle of 0.29452431
    // and a 16:9 aspect, about 0.989, so the two can be compared by eye.
    std::printf("default fovX %.8f, 2 atan(tan(0.29452431) x 1.7777778) = %.8f, fovY %.8f\n", defaults.fovX,
                2.0f * std::atan(std::tan(0.29452431f) * 1.7777778f), defaults.fovY);
    return 0;
}

int RoutineUsage()
{
    std::fprintf(stderr, "usage: kvphys-probe radiusmap|turbulence|csg-slice OUT.png | camkey | lodgrid DEMO.kv |\n"
                         "       polygonise --field sphere --n N OUT.obj | polygonise --mask M\n");
    return kBadArguments;
}
} // namespace

// Returns -1 for an unknown command or a wrong number of arguments, leaving the caller to decide
// what to do. polygonise is the exception: it checks its own arguments and returns kBadArguments
// after printing the usage. argc includes the program and command names, so 3 means one operand.
int kvphysprobe::RunRoutine(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const char* command = argv[1];
    if (std::strcmp(command, "radiusmap") == 0 && argc == 3)
        return RadiusMapPicture(argv[2]);
    if (std::strcmp(command, "turbulence") == 0 && argc == 3)
        return TurbulencePicture(argv[2]);
    if (std::strcmp(command, "csg-slice") == 0 && argc == 3)
        return CsgSlice(argv[2]);
    if (std::strcmp(command, "polygonise") == 0)
        return Polygonise(argc, argv);
    if (std::strcmp(command, "lodgrid") == 0 && argc == 3)
        return LodGrid(argv[2]);
    if (std::strcmp(command, "camkey") == 0 && argc == 2)
        return CamKey();
    return -1;
}
