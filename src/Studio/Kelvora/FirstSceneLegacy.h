#pragma once

// What the voxel scene keeps for the legacy physics, the vehicles and the
// editing tools between frames: the scene's own, since one scene lives at a
// time. Shared by FirstScenePhysics.cpp and FirstSceneLegacyControl.cpp.

#include "Studio/Kelvora/FirstScene.h"
#include "game_demo/VehicleCtrl.h"
#include "game_demo/VehicleMan.h"
#include "game_demo/WheelTracks.h"
#include "kv_t/Vec3.h"

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace ke::studio
{
// Per component, the index of the highest set bit, 32 for 0.
KvVec3i kvFloorLog2Vec3(uint32_t x, uint32_t y, uint32_t z);

struct FirstScene::LegacyState
{
    // Physics.
    bool collideesInitialised = false;
    float stepSecondsAverage = 0.0f;
    double lastStepReport = -std::numeric_limits<double>::infinity();
    bool invalidEntityWarned = false;
    int32_t integrityPrints = 0;
    double nextIntegrityPrint = -std::numeric_limits<double>::infinity();
    // The objects one entity's motion walk has seen (a rigid-joint loop
    // ends there); kept to spare an allocation per entity.
    std::vector<int32_t> visitedObjects;
    // The renderer clock's reading for the entity walk under way, -1 outside.
    int64_t walkStampUs = -1;

    // Vehicles.
    std::unique_ptr<_VehicleMan> vehicles = std::make_unique<_VehicleMan>();
    WheelTrackTable tracks;
    std::array<_DemoVehicleInput, _VehicleMan::kSlots> controls{};
    bool trackParamsRead = false;
    WheelTrackParams trackParams;
    int32_t movingVehicles = -1;
    int64_t lastInputNoteMs = std::numeric_limits<int64_t>::min();
    // Per user (server first, then the 64 client records): when a bad aim
    // ray was last reported.
    std::array<int64_t, 65> lastBadAimMs;

    // The spring tool's first pick.
    int32_t springObject = -1;
    float springWorld[3] = {};
    float springLocal[3] = {};

    LegacyState() { lastBadAimMs.fill(std::numeric_limits<int64_t>::min()); }
};
} // namespace ke::studio
