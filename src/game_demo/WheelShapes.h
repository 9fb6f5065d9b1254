#pragma once

// Wheel shapes: on a vehicle's first control step each wheel's voxels are
// sampled once into the wheel's radius map, the angular profile that the
// car simulation rolls the wheel on. A wheel reaches its voxels through its
// body's "mxv" special property (the _DbSegmPtr of its atlas element) and
// the collection that names; the surface voxels of the collection's volume
// layer inside the wheel's box are plotted at a level that puts about one
// voxel on each angular column. Main dispatcher thread only.
//
// Messages go to kvOut by verbosity: 2 and more name each step, more than
// 2 also marks about 5 % of the samples, 4 and more writes the raw and the
// finished map to "data/temp/wheel_shape/NN_raw.bmp" and "NN_fixed.bmp"
// (NN the wheel index, two digits).

#include <cstdint>

struct KvPhysCarProps;
struct KvWheelRadiusMap;
struct _DemoVehicleCtrl;
struct _QvObj2_;

// The angular columns and dilations of a wheel's map as the control first
// allocates it.
constexpr int32_t kWheelShapeColumns = 128;
constexpr int32_t kWheelShapeDilations = 1;

// Times the shape update of every wheel of the vehicle (its WHEEL joints,
// in order, at most the car's wheel count); each wheel's map gets its image
// first when it has none. With a non-zero verbosity a positive result
// prints " .. shape updated in " and the microseconds.
void UpdateWheelShapes(_DemoVehicleCtrl& ctrl, int32_t object, KvPhysCarProps& car, int verbosity);

// The map as an 8-bit grey BMP (the whole image, row 0 at the top); the
// writer's result, or -1 with "Error saving invalid radius map!\n" for a
// map without data.
int SaveRadiusMap(const KvWheelRadiusMap& map, const char* path);
