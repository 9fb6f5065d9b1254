#pragma once

// The 27 colours a drawn RA takes (corners, edge midpoints, face centres and
// centre of its cube, x fastest, then y, then z), as RGBA8 words with red
// in the low byte: multiplicative colours shaded by the light occluders
// (LightOccluderParams::ShadeRA, KEVVRenderer.h), then the LOD debug colouring and the entity tint, then the
// depth-bucket debug palette. Pure functions; any thread.

#include "kvRendKEVV/KEVVRenderer.h"

#include <cstddef>
#include <cstdint>

namespace KERendVolume
{

// Each channel clamp(int(x 255 + 0.5), 0, 255); alpha 255 when a channel is
// above 0, else 0.
uint32_t PackColorRGBA8(float r, float g, float b);

// The LOD debug colouring and the tint of one RA.
struct RAColourSettings
{
    int32_t lodDebugMode = 0; // bit 0 colour every RA, bit 1 the countdown
    float lodDebugColAmount = 0.0f;
    // The voxel scene's palette, eight colours twice.
    float lodDebugColors[16][3] = {{1, 0.1f, 0.1f}, {1, 0.5f, 0.1f}, {1, 1, 0.1f},    {0.1f, 1, 0.1f},
                                   {0.1f, 1, 1},    {0.1f, 0.1f, 1}, {1, 0.1f, 1},    {1, 0.5f, 0.5f},
                                   {1, 0.1f, 0.1f}, {1, 0.5f, 0.1f}, {1, 1, 0.1f},    {0.1f, 1, 0.1f},
                                   {0.1f, 1, 1},    {0.1f, 0.1f, 1}, {1, 0.1f, 1},    {1, 0.5f, 0.5f}};
};

// Replaces both colour sets when the amount is visible or the tint has
// alpha: the LOD colour of the ei's word 0 (bits 0-3) mixed with the tint,
// by the countdown in bits 29-31; decrementCountdown lowers it in word 0.
void ApplyLodAndTint(const RAColourSettings& settings, uint32_t& word0, bool decrementCountdown, uint32_t tint,
                     uint32_t multiplicative[kRAColours], uint32_t additive[kRAColours]);

// The depth-bucket palette's colour of bucket b in every multiplicative colour.
void ApplyBucketAffinityColour(int32_t bucket, uint32_t multiplicative[kRAColours]);

} // namespace KERendVolume
