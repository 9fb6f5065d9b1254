// kvdemo: the demo project's pieces from the command line.
//
//   kvdemo vehicles
//     builds the six demo vehicles in a fresh legacy world and prints, per
//     vehicle, the hull's name and the bounding sphere of its hull
//     capsules (DC), its wheel and articulation counts and scaled mass,
//     then each jointed object: a wheel's name, entry, steer axis, damper
//     limits (DC) and suspension vector, an articulated part's name;
//     numbers with 7 significant digits.
//   kvdemo drive
//     binds a compact vehicle to slot 0 on a closed 200 m path (a circle of
//     16 Catmull-Rom keys) and for 600 steps of 0.03 s moves it by the
//     step's inputs (a kinematic mover, not the car simulation): per step
//     its accelerate, decelerate and steer inputs and the slot's parameter,
//     then the laps the parameter went round. The engine's print stream
//     (the set-up's reports, the noise range line) goes to stdout too.
//   kvdemo paths
//     evaluates a path of 4 keys (each key's 16 matrix values distinct, the
//     orientation left alone) in every loop mode 0 to 4 and kind 0, 1, 2, 3
//     and 6: per mode its duration in frames and the key window of each
//     segment, per mode and kind the keys once and 40 samples at x = j / 40
//     with all 16 matrix values (9 significant digits). Kind 3 prints its
//     error line instead of samples moving.
//   kvdemo ase FILE
//     finds each list block of an ASE file (a line whose first token names a
//     list, such as *MESH_VERTEX_LIST, and holds '{') and reads it with its
//     list reader: per block its name, record count and end state, then the
//     vertices, faces (A, B, C), texture vertices, texture faces and face
//     normals (with the vertices they name) it read. Exit 2 when the file
//     cannot be opened.
//   kvdemo wheel [--verbosity N]
//     builds a small vehicle, voxelises its first wheel as a disc of 64 DC
//     voxels (axis z, flattened at 0.75 of its radius on the +y side) with
//     an atlas element in a collection of its own, and runs the vehicle's
//     wheel-shape update at that verbosity (0 by default; 4 writes
//     "data/temp/wheel_shape/00_raw.bmp" and "00_fixed.bmp" under the
//     working folder). Then the wheel's sample count, the map's size and
//     level 0's per-direction maxima, one line of numbers.

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleCtrl.h"
#include "game_demo/VehicleMan.h"
#include "game_demo/WheelShapes.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kvImport3D/kvImportASEParser.h"
#include "kvPhys/EntityPath.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using LegacyPhysics::LegacyVehicleFactory;

int Usage()
{
    std::fputs("usage: kvdemo vehicles | drive | paths | ase FILE | wheel [--verbosity N]\n", stderr);
    return 2;
}

const char* NameOf(int32_t index)
{
    const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
    const char* name = object ? object->name.CStr() : nullptr;
    return name ? name : "";
}

void PrintVehicle(LegacyVehicleFactory& factory, const char* builder, int32_t hull)
{
    const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, hull);
    const KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(hull);
    if (!object || !car)
    {
        fmt::print("{}: not built\n", builder);
        return;
    }
    const _KvCDVolumeStruc* volume = QvObjArray::GetValid(QvObjWorld::Get().cdVolumes, object->volumeIndex);
    const Sphere<float> bound =
        factory.ComputeBoundingSphere(volume ? static_cast<const QvvHierarchyElm*>(volume->complex) : nullptr);
    fmt::print("{} \"{}\": bound=({:.7g}, {:.7g}, {:.7g}) r={:.7g} wheels={} articulations={} "
               "scaledMass={:.7g}\n",
               builder, NameOf(hull), bound.x, bound.y, bound.z, bound.r, car->wheelCount, car->articulationCount,
               car->scaledMass);
    for (int32_t n = 0;; ++n)
    {
        const LegacyPhysics::LegacyJointHit hit =
            LegacyPhysics::GetLegacyJoint(hull, n, hull, hull, LegacyPhysics::kJointMaskAll);
        if (!hit.joint)
            break;
        if (hit.joint->type != _KvPhysJoint::kWheel)
        {
            fmt::print("  part \"{}\"\n", NameOf(hit.value));
            continue;
        }
        const auto& data = *static_cast<const _KvPhysJointWheel*>(hit.joint->data);
        const int32_t m = LegacyPhysics::FindLegacyJointTo(hull, hit.value, hull, hull,
                                                           LegacyPhysics::kJointMaskWheel)
                              .value;
        const KvPhysCarProps::Wheel& entry = car->wheels[m];
        fmt::print("  wheel \"{}\": entry={} steer={} damper=({:.7g}, {:.7g}, {:.7g}) "
                   "suspension=({:.7g}, {:.7g}, {:.7g}, {:.7g})\n",
                   NameOf(hit.value), entry.ordinal, data.steer.axis, data.damper.limits[0], data.damper.limits[1],
                   data.damper.limits[2], entry.suspension4[0], entry.suspension4[1], entry.suspension4[2],
                   entry.suspension4[3]);
    }
}

int Vehicles()
{
    LegacyVehicleFactory factory;
    struct Built
    {
        const char* builder;
        int32_t hull;
    } built[] = {
        {"turret", factory.BuildTurretVehicle("v")},       {"compact", factory.BuildCompactVehicle("compact")},
        {"medium", factory.BuildMediumVehicle("medium")}, {"large", factory.BuildLargeVehicle("large")},
        {"sixwheel", factory.BuildSixWheelVehicle("six")}, {"small", factory.BuildSmallVehicle("small")},
    };
    for (const Built& b : built)
        PrintVehicle(factory, b.builder, b.hull);
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
    return 0;
}
constexpr float kDC = 8192.0f;

// The vehicle and everything jointed to it placed by the hull's yaw (about
// y, 0 along +x, growing towards +z) at position (DC).
void PlaceVehicle(int32_t hull, float yaw, const KvVec3f& position, float speed)
{
    TMatrix4<float> m;
    const float c = std::cos(yaw), s = std::sin(yaw);
    m(0, 0) = c, m(0, 2) = s;
    m(2, 0) = -s, m(2, 2) = c;
    m(3, 0) = position.x, m(3, 1) = position.y, m(3, 2) = position.z;
    _QvObj2_* body = QvObjArray::GetValid(QvObjWorld::Get().objects, hull);
    body->SetFrameMatrix(&m, false);
    if (auto* kinetic = static_cast<KvPhysKineticProps*>(body->kineticProps))
        kinetic->v[0] = c * speed, kinetic->v[1] = 0.0f, kinetic->v[2] = s * speed;
    for (int32_t n = 0;; ++n)
    {
        const LegacyPhysics::LegacyJointHit hit =
            LegacyPhysics::GetLegacyJoint(hull, n, hull, hull, LegacyPhysics::kJointMaskWheel);
        if (!hit.joint)
            break;
        const TMatrix4<float> placed = static_cast<const _KvPhysJointWheel*>(hit.joint->data)->pos * m;
        QvObjArray::GetValid(QvObjWorld::Get().objects, hit.value)->SetFrameMatrix(&placed, false);
    }
}

int Drive()
{
    kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
    LegacyVehicleFactory factory;
    const int32_t hull = factory.BuildCompactVehicle("car");
    auto man = std::make_unique<_VehicleMan>();
    KEEntityPath::CamPath& path = man->paths[0];
    const float radius = 200.0f / (2.0f * std::numbers::pi_v<float>) * kDC;
    for (int j = 0; j < 16; ++j)
    {
        const float a = 2.0f * std::numbers::pi_v<float> * float(j) / 16.0f;
        KEEntityPath::_CamPathElm key;
        key.matrix[12] = radius * std::cos(a);
        key.matrix[14] = radius * std::sin(a);
        path.keys.push_back(key);
    }
    path.closed = 1;
    path.length = 200.0f;
    man->slots[0].objectId = hull;
    man->slots[0].path = 0;
    man->slots[0].param = 0.0f;

    // Along the circle's tangent at its first key, at standstill.
    const KvVec3f start = {radius, 0.0f, 0.0f};
    float yaw = std::numbers::pi_v<float> / 2.0f;
    KvVec3f position = start;
    float speed = 0.0f;
    constexpr float kStep = 0.03f;
    int laps = 0;
    float previous = 0.0f;
    PlaceVehicle(hull, yaw, position, speed);
    for (int i = 0; i < 600; ++i)
    {
        const _VehicleMan::DriveOutput out = man->DrivePathStep(0, 1.0f);
        const float param = man->slots[0].param;
        if (param < previous - 0.5f)
            ++laps;
        previous = param;
        fmt::print("step {}: accelerate={:.3f} decelerate={:.3f} steer={:.3f} param={:.4f}\n", i, out.accelerate,
                   out.decelerate, out.steerRight - out.steerLeft, param);
        speed = std::max(0.0f, speed + (out.accelerate - out.decelerate) * 20.0f * kStep);
        yaw += (out.steerRight - out.steerLeft) * 1.5f * kStep;
        position += KvVec3f{std::cos(yaw), 0.0f, std::sin(yaw)} * (speed * kStep * kDC);
        PlaceVehicle(hull, yaw, position, speed);
    }
    std::fflush(stdout);
    fmt::print("laps={}\n", laps);
    kvOut.SetOutputCallback(nullptr);
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
    return 0;
}
void PrintMatrix(const float* m)
{
    for (int e = 0; e < 16; ++e)
        fmt::print(" {:.9g}", m[e]);
    fmt::print("\n");
}

int Paths()
{
    kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
    KEEntityPath::CamPath path;
    // Orientation mode 4 only refreshes the frustum: the matrix stays as
    // interpolated.
    path.orientationMode = 4;
    const float positions[4][3] = {{0.0f, 0.0f, 0.0f}, {10.0f, 2.0f, 0.0f}, {20.0f, 0.0f, 5.0f}, {15.0f, -3.0f, 12.0f}};
    for (int j = 0; j < 4; ++j)
    {
        KEEntityPath::_CamPathElm key;
        for (int e = 0; e < 12; ++e)
            key.matrix[e] = std::sin(1.3f * float(e) + 2.1f * float(j)) + 0.25f * float(j * (e % 5));
        for (int i = 0; i < 3; ++i)
            key.matrix[12 + i] = positions[j][i] * kDC;
        path.keys.push_back(key);
    }
    for (int32_t mode = 0; mode <= 4; ++mode)
    {
        path.loopMode = mode;
        fmt::print("mode {} duration {}\n", mode, KEEntityPath::PathDuration(path));
        for (int32_t segment = 0; segment < 4; ++segment)
        {
            int32_t window[6];
            KEEntityPath::SelectKeyWindow(window, mode, segment, path.KeyCount());
            fmt::print("mode {} segment {} window {} {} {} {} {} {}\n", mode, segment, window[0], window[1], window[2],
                       window[3], window[4], window[5]);
        }
        for (const int32_t kind : {0, 1, 2, 3, 6})
        {
            path.kind = kind;
            for (int j = 0; j < 4; ++j)
            {
                fmt::print("key {}", j);
                PrintMatrix(path.keys[size_t(j)].matrix);
            }
            for (int j = 0; j < 40; ++j)
            {
                KEEntityPath::_CamPathElm out;
                std::fflush(stdout);
                KEEntityPath::EvaluatePath(path, out, float(j) / 40.0f);
                fmt::print("sample mode {} kind {} x {:.9g}", mode, kind, float(j) / 40.0f);
                PrintMatrix(out.matrix);
            }
        }
    }
    std::fflush(stdout);
    kvOut.SetOutputCallback(nullptr);
    return 0;
}
void PrintList(const char* name, const KvImportASE::Value& value)
{
    using namespace KvImportASE;
    const auto vertices = value.Elements<Vertex>();
    const auto faces = value.Elements<Face>();
    const auto indexFaces = value.Elements<IndexFace>();
    const auto normals = value.Elements<FaceNormals>();
    const size_t count = vertices.size() + faces.size() + indexFaces.size() + normals.size() +
                         value.Elements<BezierFloatKey>().size() + value.Elements<RotSample>().size() +
                         value.Elements<PosSample>().size() + value.Elements<ScaleSample>().size();
    fmt::print("{} count={} state={}\n", name, count, value.state);
    for (size_t i = 0; i < vertices.size(); ++i)
        fmt::print("  vertex {}: {} {} {}\n", vertices[i].index, vertices[i].x, vertices[i].y, vertices[i].z);
    for (size_t i = 0; i < faces.size(); ++i)
        fmt::print("  face {}: {} {} {}\n", i, faces[i].a, faces[i].b, faces[i].c);
    for (size_t i = 0; i < indexFaces.size(); ++i)
        fmt::print("  tface {}: {} {} {}\n", i, indexFaces[i].index[0], indexFaces[i].index[1],
                   indexFaces[i].index[2]);
    for (const FaceNormals& n : normals)
        fmt::print("  normal {}: {} {} {} vertices {} {} {}\n", n.face, n.normal[0], n.normal[1], n.normal[2],
                   n.vertex[0], n.vertex[1], n.vertex[2]);
}

int Ase(const char* path)
{
    kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
    using namespace KvImportASE;
    static constexpr struct
    {
        const char* name;
        Kind kind;
    } kLists[] = {
        {"*CONTROL_FLOAT_BEZIER", kBezierFloatKeys}, {"*SHAPE_LINE", kShapeVertices},
        {"*CONTROL_ROT_TRACK", kRotSamples},         {"*CONTROL_POS_TRACK", kPosSamples},
        {"*CONTROL_SCALE_TRACK", kScaleSamples},     {"*MESH_VERTEX_LIST", kMeshVertices},
        {"*MESH_FACE_LIST", kMeshFaces},             {"*MESH_TVERTLIST", kMeshTVerts},
        {"*MESH_TFACELIST", kMeshTFaces},            {"*MESH_CVERTLIST", kMeshVertCols},
        {"*MESH_CFACELIST", kMeshCFaces},            {"*MESH_NORMALS", kMeshNormals},
    };
    FILE* file = std::fopen(path, "rb");
    if (!file)
    {
        std::fprintf(stderr, "kvdemo: cannot open %s\n", path);
        return 2;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), file))
    {
        char token[64] = {};
        if (std::sscanf(line, " %63s", token) != 1 || !std::strchr(line, '{'))
            continue;
        for (const auto& list : kLists)
        {
            if (std::strcmp(token, list.name) != 0)
                continue;
            std::fflush(stdout);
            const std::unique_ptr<Value> value = ReaderOf(list.kind)(file);
            if (value)
                PrintList(list.name + 1, *value);
            break;
        }
    }
    std::fclose(file);
    std::fflush(stdout);
    kvOut.SetOutputCallback(nullptr);
    return 0;
}
int Wheel(int verbosity)
{
    kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
    constexpr int32_t kVoxelShift = 6, kAtlasShift = 4;
    const int32_t centre[3] = {40960, 8192, -16384};
    std::unique_ptr<ke::database::LayerManager> manager = ke::database::LayerManager::CreateInMemory(13);
    ke::database::ILayer* volume = manager->GetLayer(int32_t(manager->CreateLayer()));
    volume->SetLodGenMethod(1, true);
    volume->AddLod(3, kVoxelShift);
    ke::database::ILayer* atlas = manager->GetLayer(int32_t(manager->CreateLayer()));
    atlas->valueWidthCode = 8;
    atlas->AddLod(3, kAtlasShift);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    head.Init(0, &settings, manager.get(), "wheel");
    head.slotLayer[0] = 0;
    head.atlasGraphLayer = 1;

    LegacyVehicleFactory factory;
    const int32_t hull = factory.BuildSmallVehicle("small");
    KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(hull);
    const int32_t body = LegacyPhysics::GetLegacyJoint(hull, 0, -1, -1, LegacyPhysics::kJointMaskWheel).value;
    _QvObj2_* wheel = QvObjArray::GetValid(QvObjWorld::Get().objects, body);
    if (!car || !wheel)
    {
        std::fputs("kvdemo: the small vehicle has no wheel\n", stderr);
        return 1;
    }
    const float radius = car->wheels[0].radius * kDC, half = car->wheels[0].width * kDC / 2.0f;
    const int32_t e = 1 << kVoxelShift, r = int32_t(radius) / e, w = int32_t(half) / e;
    for (int32_t i = -r; i <= r; ++i)
        for (int32_t j = -r; j <= r; ++j)
        {
            const float x = float(i * e + e / 2), y = float(j * e + e / 2);
            if (std::hypot(x, y) > radius - float(e) || y > 0.75f * radius)
                continue;
            for (int32_t k = -w; k < w; ++k)
                volume->GetLod(0)->SetVoxel({centre[0] + i * e, centre[1] + j * e, centre[2] + k * e});
        }
    KEVolume::_AtlasGraph::_Elm elm;
    elm.state = 2;
    elm.terminalLevel = 5;
    for (int a = 0; a < 3; ++a)
    {
        const int32_t extent = a < 2 ? int32_t(radius) : int32_t(half);
        elm.boxMin[a] = centre[a] - extent;
        elm.boxMax[a] = centre[a] + extent;
    }
    _DbSegmPtr segment{1024, 512, 256, 0, 0, 0};
    ke::database::BtHandle bt = atlas->GetLod(0)->GetBtForWrite(
        {segment.x >> (kAtlasShift + 1), segment.y >> kAtlasShift, segment.z >> kAtlasShift});
    std::memcpy(bt.GetBtForWrite() + 32 * ((segment.x >> kAtlasShift) & 1), &elm, sizeof elm);
    wheel->AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0);
    wheel->specialProps->value.userData = &segment;

    _KvVPlotterHead* collections[1] = {&head};
    _DemoVehicleCtrl ctrl;
    ctrl.collections = collections;
    ctrl.collectionCount = 1;
    KvWheelRadiusMap& map = car->wheels[0].radiusMap;
    map.Allocate(kWheelShapeColumns, kWheelShapeDilations, radius, half);
    const int samples = _DemoVehicleCtrl::_UpdateWheelShapeInfo(
        ctrl, *QvObjArray::GetValid(QvObjWorld::Get().objects, hull), *car, *wheel, 0, verbosity);
    std::fflush(stdout);
    fmt::print("samples={} map={}x{} valid={}\nlevel0 maxima:", samples, map.width, KvWheelRadiusMap::kImageRows,
               map.valid);
    for (int32_t column = 0; column < map.width; ++column)
        fmt::print(" {}", map.Data()[int64_t(map.levels[0].h) * map.stride + column]);
    fmt::print("\n");
    std::fflush(stdout);
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
    kvOut.SetOutputCallback(nullptr);
    return samples > 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "vehicles") == 0)
        return Vehicles();
    if (argc == 2 && std::strcmp(argv[1], "drive") == 0)
        return Drive();
    if (argc == 2 && std::strcmp(argv[1], "paths") == 0)
        return Paths();
    if (argc == 3 && std::strcmp(argv[1], "ase") == 0)
        return Ase(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "wheel") == 0)
        return Wheel(0);
    if (argc == 4 && std::strcmp(argv[1], "wheel") == 0 && std::strcmp(argv[2], "--verbosity") == 0)
        return Wheel(std::atoi(argv[3]));
    return Usage();
}
