#pragma once

// What the kevvrender commands share: argument parsing, the camera they
// place, and the stream file opened as the voxel scene opens it.

#include "kvRendKEVV/KEVVCameraMan.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <cstdint>

bool ParseInt(const char* text, int32_t& out);
// count comma-separated finite floats.
bool ParseFloats(const char* text, float* out, int count);
// A camera at p (DC) turned by yaw about y and pitch about x (radians),
// looking along its minus z row.
KERendVolume::CameraRecord MakeCamera(const float p[3], float yaw, float pitch);
// A stream of the process's CoderMan with the file's header and index
// loaded, or null after "kevvrender: cannot read FILE: ..." (the stream is
// then destroyed).
KERendVolume::_PrecompiledRAtomManag* OpenStream(const char* path, int32_t& index);
// Plays the entity as the voxel scene plays a stream file: on the frame
// clock from frame 0 at normal speed, wrapping through the stream's time
// range; a stream without a usable time range is not played.
void StartPlayback(KERendVolume::_KEVVRenderer& renderer, int32_t entity);
