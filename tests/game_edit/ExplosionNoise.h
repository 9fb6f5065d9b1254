#pragma once

// The noise cube map that the explosion and flush tests carve with, made
// once per test program.

#include "game_edit/Explosion.h"

inline const NoiseCubeMap& Noise()
{
    static const NoiseCubeMap map(64, 8, -2);
    return map;
}
