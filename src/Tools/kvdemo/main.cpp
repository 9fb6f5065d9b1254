// kvdemo: the demo project's pieces from the command line.
//
//   kvdemo vehicles
//     builds the six demo vehicles in a fresh legacy world and prints, per
//     vehicle, the hull's name and the bounding sphere of its hull
//     capsules (DC), its wheel and articulation counts and scaled mass,
//     then each jointed object: a wheel's name, entry, steer axis, damper
//     limits (DC) and suspension vector, an articulated part's name;
//     numbers with 7 significant digits.

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using LegacyPhysics::LegacyVehicleFactory;

int Usage()
{
    std::fputs("usage: kvdemo vehicles\n", stderr);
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
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "vehicles") == 0)
        return Vehicles();
    return Usage();
}
