/*
 * Turns a position along a camera path into one blended key, and keeps a path cursor inside the
 * path it points at. EvaluatePath scales its parameter by PathDuration, reduces it to a segment
 * and a fraction, and hands these on in a fixed order: SelectKeyWindow picks six key indices,
 * GatherKeys copies or extrapolates the keys, InterpolateKeys blends them. The window's third
 * entry is the segment's start key and the fourth its end key. SetPathCursor stands apart and
 * shares only PathDuration. Nothing is stored between calls except in the caller's cursor.
 */
#include "kvPhys/EntityPath.h"

#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace KEEntityPath
{
namespace
{
// A position as an index: NaN counts as 0, the rest is clamped to int.
int32_t ToIndex(double v)
{
    // NaN is the one value unequal to itself. It needs its own test because std::clamp would pass
    // it through, and casting NaN or an out-of-range double to int is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The absolute value makes passes before the start alternate too: pass -1 counts as odd, just as
// pass 1 does.
bool IsOdd(double pass) { return std::isfinite(pass) && std::fmod(std::fabs(pass), 2.0) == 1.0; }

// Extrapolates one window position from its inner neighbour and the one
// after it.
_CamPathElm Extrapolated(const _CamPathElm& adjacent, const _CamPathElm& next, int32_t orientationMode)
{
    // Continues the line through the two keys: 2 x adjacent - next, so 10 followed by 14 gives 6.
    // With next equal to adjacent the result is a copy of adjacent. The carried fields are taken
    // from adjacent and not extrapolated.
    _CamPathElm key = _CamPathElm::Difference(_CamPathElm::Scaled(adjacent, 2.0f), next);
    key.carried64 = adjacent.carried64;
    key.carried32 = adjacent.carried32;
    key.Update(orientationMode);
    return key;
}

_CamPathElm Weighted(const _CamPathElm& a, float wa, const _CamPathElm& b, float wb)
{
    return _CamPathElm::Sum(_CamPathElm::Scaled(a, wa), _CamPathElm::Scaled(b, wb));
}
} // namespace

float PathDuration(const CamPath& path)
{
    const int32_t n = path.KeyCount();
    if (path.duration > 0.0f)
        return path.duration;
    if (path.durationSeconds > 0.0f)
        return path.durationSeconds * path.frameRate;
    // With 5 keys, loop mode 1, 1 second per segment and 25 frames per second, s is 4 and the pass
    // lasts 100 frames. An empty looping path gives s = -1, which the lower bound of 1 below
    // absorbs.
    const float s = static_cast<float>(path.loopMode != 0 || path.closed != 0 ? n - 1 : n);
    if (path.framesPerSegment > 0.0f)
        return std::max(1.0f, s * path.framesPerSegment);
    if (path.secondsPerSegment > 0.0f)
        return std::max(1.0f, path.secondsPerSegment * path.frameRate * s);
    return static_cast<float>(n);
}

void SelectKeyWindow(int32_t window[6], int32_t loopMode, int32_t segment, int32_t count)
{
    for (int32_t k = 0; k < 6; ++k)
    {
        // Computed in 64 bits, so a segment near either end of the int range cannot overflow.
        const int64_t index = static_cast<int64_t>(segment) + k - 2;
        if (loopMode == 0)
        {
            // At least 1, so that an empty path does not divide by zero. The second modulo brings
            // a remainder that is still negative into range. Four keys and segment 3 give 1, 2, 3,
            // 0, 1, 2; the segment's own entry is stored unwrapped.
            const int64_t wrap = std::max(count, 1);
            window[k] = k == 2
                            ? segment
                            : static_cast<int32_t>(((index + 1000 * static_cast<int64_t>(count)) % wrap + wrap) % wrap);
        }
        else if (loopMode == 1 || loopMode == 3)
            window[k] = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(index, count - 1)));
        else
            window[k] = static_cast<int32_t>(std::clamp<int64_t>(index, INT_MIN, INT_MAX));
    }
}

void GatherKeys(const CamPath& path, const int32_t window[6], _CamPathElm keys[6])
{
    const int32_t n = path.KeyCount();
    if (n == 0)
        return;
    // Marks the entries that hold a usable key. Extrapolation starts only from a filled neighbour,
    // so a window lying wholly outside the keys leaves them all at their defaults.
    bool filled[6] = {};
    for (int j = 0; j < 6; ++j)
        if (window[j] >= 0 && window[j] < n)
        {
            keys[j] = path.keys[static_cast<size_t>(window[j])];
            filled[j] = true;
        }
    // Before the first key: inwards is to the right; after the last key to
    // the left. Each pass fills from the inside out.
    for (int j = 5; j >= 0; --j)
        if (window[j] < 0 && j + 1 < 6 && filled[j + 1])
        {
            // With first keys at 10 and 14, index -1 becomes 6 and index -2, built on that result,
            // becomes 2. This is why the loop runs from right to left.
            const _CamPathElm& adjacent = keys[j + 1];
            keys[j] = Extrapolated(adjacent, j + 2 < 6 && filled[j + 2] ? keys[j + 2] : adjacent, path.orientationMode);
            filled[j] = true;
        }
    for (int j = 0; j < 6; ++j)
        if (window[j] >= n && j >= 1 && filled[j - 1])
        {
            const _CamPathElm& adjacent = keys[j - 1];
            keys[j] = Extrapolated(adjacent, j >= 2 && filled[j - 2] ? keys[j - 2] : adjacent, path.orientationMode);
            filled[j] = true;
        }
}

void InterpolateKeys(const CamPath& path, const _CamPathElm keys[6], float w, _CamPathElm& out)
{
    const _CamPathElm &k1 = keys[1], &k2 = keys[2], &k3 = keys[3], &k4 = keys[4];
    bool interpolated = true;
    switch (path.kind)
    {
    case 0: out = k2; break;
    case 1: out = Weighted(k2, 1.0f - w, k3, w); break;
    case 2:
    {
        // The curve pieces join at the middle of a segment, so each half uses its own three keys.
        // Both halves meet at the midpoint of k2 and k3 when w is 0.5. At w = 0 the weights are
        // 1/8, 3/4, 1/8, so the curve passes near a key, not through it.
        const bool first = w < 0.5f;
        const float s = first ? w + 0.5f : w - 0.5f;
        const _CamPathElm& a = first ? k1 : k2;
        const _CamPathElm& b = first ? k2 : k3;
        const _CamPathElm& c = first ? k3 : k4;
        const _CamPathElm ab = _CamPathElm::Scaled(_CamPathElm::Sum(a, b), 0.5f);
        const _CamPathElm bc = _CamPathElm::Scaled(_CamPathElm::Sum(b, c), 0.5f);
        out = _CamPathElm::Sum(Weighted(ab, (1 - s) * (1 - s), b, 2 * s * (1 - s)), _CamPathElm::Scaled(bc, s * s));
        break;
    }
    case 6:
    {
        // Each tangent is half the difference of the keys on either side, so the curve passes
        // through k2 at w = 0 and k3 at w = 1. At w = 0.5 the weights of k1 to k4 are -1/16, 9/16,
        // 9/16, -1/16.
        const _CamPathElm t1 = _CamPathElm::Scaled(_CamPathElm::Difference(k3, k1), 0.5f);
        const _CamPathElm t2 = _CamPathElm::Scaled(_CamPathElm::Difference(k4, k2), 0.5f);
        const float w2 = w * w, w3 = w2 * w;
        out = _CamPathElm::Sum(Weighted(k2, 2 * w3 - 3 * w2 + 1, t1, w3 - 2 * w2 + w),
                               Weighted(k3, -2 * w3 + 3 * w2, t2, w3 - w2));
        break;
    }
    case 3:
        kvOut.SetMsgType(kvMsgRed).WriteStr("Error: CBezier cam ip not implemented yet!\n").SetMsgType(kvMsgGrey);
        interpolated = false;
        break;
    default:
        kvOut.WriteStr("Unhandled case! InterpolateKeys\n");
        interpolated = false;
        break;
    }
    if (interpolated)
    {
        out.carried64 = k2.carried64;
        out.carried32 = k2.carried32;
    }
    out.Update(path.orientationMode);
}

void EvaluatePath(const CamPath& path, _CamPathElm& out, float x)
{
    const double duration = PathDuration(path);
    const int32_t n = path.KeyCount();
    const double t = duration * x;
    // For a duration of 1 frame or more this is x itself; the lower bound keeps a zero duration
    // from dividing by zero. The whole part numbers the pass and the rest is the place within it,
    // so x = -0.25 is pass -1 at 0.75.
    const double u = t / std::max(duration, 1.0);
    const double pass = std::floor(u);
    double f = u - pass;
    const bool spline = path.kind == 6 || path.kind == 2;
    double o;
    int32_t m = 0;
    switch (path.loopMode)
    {
    case 0: o = std::max(n, 0) * f; break;
    case 1:
        // Splines get one extra segment at each end, where the clamped window repeats the end key,
        // so the B-spline starts and ends on the end keys. Four keys give positions 0 to 5 and
        // segments from -1.
        m = spline ? 1 : path.kind == 3 ? 2 : 0;
        o = std::max(n - 1 + 2 * m, 0) * f;
        break;
    case 3:
    {
        m = spline ? 1 : path.kind == 3 ? 2 : 0;
        if (IsOdd(pass))
            f = 1 - f;
        o = std::max(n + 2 * m - 1, 0) * f;
        break;
    }
    case 4:
        // Five keys at x = 1.25: pass 1 is odd, 0.25 turns into 0.75, and the position is 3, on
        // the way back from key 4.
        if (IsOdd(pass))
            f = 1 - f;
        o = std::max(n - 1, 0) * f;
        break;
    default: o = std::max(n - 1, 0) * f; break;
    }
    if (!std::isfinite(o))
        o = 0;
    const int32_t whole = ToIndex(o);
    const int32_t segment = static_cast<int32_t>(std::max<int64_t>(INT_MIN, static_cast<int64_t>(whole) - m));
    const float w = static_cast<float>(o - whole);

    _CamPathElm keys[6];
    int32_t window[6];
    SelectKeyWindow(window, path.loopMode, segment, n);
    GatherKeys(path, window, keys);
    InterpolateKeys(path, keys, w, out);
}

void SetPathCursor(_PathCursor& cursor, int32_t pathIndex, std::span<const CamPath* const> paths)
{
    const CamPath* path = pathIndex >= 0 && static_cast<size_t>(pathIndex) < paths.size()
                              ? paths[static_cast<size_t>(pathIndex)]
                              : nullptr;
    // Selecting the current index again leaves key and frame untouched.
    if (pathIndex == cursor.path)
        return;
    cursor.path = pathIndex;
    if (path == nullptr)
    {
        cursor.key = -1;
        cursor.frame = 0;
        return;
    }
    const int32_t n = path->KeyCount();
    // The key index carries over from the previous path, cut to the new path's last key, or -1
    // when it has none.
    cursor.key = cursor.key < -1 ? -1 : std::min(cursor.key, n - 1);
    int64_t segments = n;
    if (path->loopMode != 0 || path->closed != 0)
    {
        segments = n - 1;
        if ((path->loopMode == 1 || path->loopMode == 3) && (path->closed == 1 || path->closed == 3))
            segments += 2;
    }
    const int64_t frames = ToIndex(PathDuration(*path));
    // Key 2 of a 4-segment path of 100 frames lands on frame 50. Key 4 would give 100 and is cut
    // to 99; key -1 goes negative and ends as 0.
    int64_t frame = cursor.key * frames / std::max<int64_t>(segments, 1);
    if (frame >= 0)
        frame = std::min(frame, frames - 1);
    cursor.frame = frame >= 0 ? static_cast<int32_t>(frame) : 0;
}
} // namespace KEEntityPath
