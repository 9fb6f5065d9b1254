#pragma once

// Camera paths: a sequence of camera keys evaluated at a normalised
// parameter (0 at the start, just below 1 at the end) into one interpolated
// key. Positions are in DC.
//
// Timing (PathDuration, frames of one pass): the duration if above 0; else
// the duration in seconds times the frame rate if above 0; else, with s the
// key count minus 1 when the loop mode or the closed flag is set and the key
// count otherwise, max(1, s x frames per segment) or max(1, seconds per
// segment x frame rate x s), whichever is set first; else the key count.
//
// Loop modes: 0 wraps around all keys; 1 and 3 clamp key indices to the
// path; 2 and 4 extrapolate the ends linearly (2 x the end key - its
// neighbour); 3 and 4 run every second pass backwards. Other values act as 2.
// Interpolation kinds: 0 step, 1 linear, 2 quadratic B-spline, 6
// Catmull-Rom; kind 3 prints "Error: CBezier cam ip not implemented yet!\n"
// and any other "Unhandled case! InterpolateKeys\n" on kvOut, on every
// evaluation, and leave the output as it was. The path's orientation mode
// (_CamPathElm::Update) is then applied to the output in every case.
//
// Any key count, parameter or timing value is safe: indices are checked
// before a key is read, a non-finite or huge position counts as 0 or is
// clamped. Main dispatcher thread only; evaluation keeps no state.

#include "kvPhys/CamPathElm.h"

#include "kv_t/StrHandle.h"

#include <cstdint>
#include <span>
#include <vector>

namespace KEEntityPath
{
template <class Key>
struct _EntityPath
{
    std::vector<Key> keys;
    TStrHandle names[2];
    int32_t loopMode = 0;
    int32_t closed = 0;
    int32_t kind = 6;
    int32_t orientationMode = 0;
    float duration = 0.0f;         // frames; used when above 0
    float frameRate = 25.0f;       // frames per second
    float durationSeconds = 0.0f;  // used when above 0
    float framesPerSegment = 0.0f; // used when above 0
    float secondsPerSegment = 1.0f;
    float length = 0.0f; // metres
    float userValue = 1.0f; // kept for the path's user
    uint8_t userByte = 0;

    int32_t KeyCount() const { return static_cast<int32_t>(keys.size()); }

    // No keys, fresh name handles and the values above.
    void Reset()
    {
        Release();
        loopMode = closed = orientationMode = 0;
        kind = 6;
        duration = durationSeconds = framesPerSegment = length = 0.0f;
        frameRate = 25.0f;
        secondsPerSegment = userValue = 1.0f;
        userByte = 0;
    }
    // Frees the keys and releases the name handles.
    void Release()
    {
        std::vector<Key>().swap(keys);
        for (TStrHandle& name : names)
            name.Release();
    }
};

using CamPath = _EntityPath<_CamPathElm>;

// Path index (-1 none), key index (-1 none), frame index.
struct _PathCursor
{
    int32_t path = -1;
    int32_t key = -1;
    int32_t frame = 0;
};

float PathDuration(const CamPath& path);
void EvaluatePath(const CamPath& path, _CamPathElm& out, float x);

// The key indices segment - 2 .. segment + 3 by loop mode: wrapped over the
// key count for 0, clamped to the keys for 1 and 3, as they are otherwise.
void SelectKeyWindow(int32_t window[6], int32_t loopMode, int32_t segment, int32_t count);
// The keys of the window; positions outside the keys are extrapolated from
// the two nearest inner ones (one: copied), with no keys all stay defaults.
void GatherKeys(const CamPath& path, const int32_t window[6], _CamPathElm keys[6]);
// Interpolates the segment from keys[2] to keys[3] at fraction w.
void InterpolateKeys(const CamPath& path, const _CamPathElm keys[6], float w, _CamPathElm& out);

// Points the cursor at paths[pathIndex] (a null entry or an index outside:
// no path) and keeps its key and frame inside that path.
void SetPathCursor(_PathCursor& cursor, int32_t pathIndex, std::span<const CamPath* const> paths);
} // namespace KEEntityPath
