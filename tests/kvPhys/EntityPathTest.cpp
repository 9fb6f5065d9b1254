/*
 * Checks camera paths against positions worked out by hand. MakePath fills a path with keys placed
 * by KeyPosition, the tests evaluate it, and ExpectPos compares the resulting translation with a
 * weighted sum of key positions built by Mix. Duration, key window, key gathering, interpolation
 * between keys and cursor placement are also called directly, so a wrong result can be traced to
 * one step. The expected frame counts rest on the defaults that Reset sets, such as 25 frames per
 * second and 1 second per segment.
 */
#include "kvPhys/EntityPath.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace KEEntityPath;

using Pos = std::array<float, 3>;

// The translation sits in elements 12 to 14 of the flat 16-element matrix.
Pos PositionOf(const _CamPathElm& key) { return {key.matrix[12], key.matrix[13], key.matrix[14]}; }

// Key 2 lies at (200, 40, -93). Only y is quadratic in k, so y is the axis on which the
// interpolation kinds give different results; x and z grow linearly.
Pos KeyPosition(int k) { return {100.0f * k, 10.0f * k * k, -50.0f * k + 7.0f}; }

// A reset path of n keys at KeyPosition(k); orientation mode 4 only
// refreshes the frustum, so the interpolated values stay as computed.
void MakePath(CamPath& path, int n, int32_t loopMode, int32_t kind)
{
    // Reset has to come first: it puts loopMode back to 0 and kind back to 6, so settings made
    // before it would be lost.
    path.Reset();
    path.loopMode = loopMode;
    path.kind = kind;
    path.orientationMode = 4;
    for (int k = 0; k < n; ++k)
    {
        _CamPathElm key;
        const Pos p = KeyPosition(k);
        key.matrix[12] = p[0];
        key.matrix[13] = p[1];
        key.matrix[14] = p[2];
        // Different in each key, so a result shows which key its carried fields were copied from:
        // 1001 and 1 mean key 1.
        key.carried64 = 1000 + k;
        key.carried32 = k;
        path.keys.push_back(key);
    }
}

// The tolerance grows with the expected value: 0.001 at 0, about 0.1 at 100.
void ExpectPos(const _CamPathElm& key, const Pos& expected, const std::string& what)
{
    const Pos got = PositionOf(key);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(got[a], expected[a], 1e-3f * (1.0f + std::fabs(expected[a]))) << what << " axis " << a;
}

// Plain weighted sum; the weights need not add up to 1. Tangents use weights adding up to 0, and
// {2, a}, {-1, b} extrapolates past a, away from b.
Pos Mix(std::initializer_list<std::pair<float, Pos>> terms)
{
    Pos r = {0, 0, 0};
    for (const auto& [w, p] : terms)
        for (int a = 0; a < 3; ++a)
            r[a] += w * p[a];
    return r;
}

// The first non-zero setting wins, in the order duration, durationSeconds, framesPerSegment,
// secondsPerSegment. Four keys make 4 segments in loop mode 0 when not closed (4 x 25 = 100
// frames) and 3 otherwise (75). Two seconds give 50 frames and 10 frames per segment give 40. A
// total of 0.4 frames is raised to 1, and a path without keys also lasts 1.
TEST(KvEntityPath, Duration)
{
    const struct
    {
        int32_t loopMode, closed, keys;
        float duration, durationSeconds, framesPerSegment, secondsPerSegment, expected;
    } cases[] = {
        {0, 0, 4, 0, 0, 0, 1, 100},  {1, 0, 4, 0, 0, 0, 1, 75},  {2, 0, 4, 0, 0, 0, 1, 75},
        {3, 0, 4, 0, 0, 0, 1, 75},   {4, 0, 4, 0, 0, 0, 1, 75},  {0, 1, 4, 0, 0, 0, 1, 75},
        {0, 0, 4, 50, 2, 10, 1, 50}, {0, 0, 4, 0, 2, 10, 1, 50}, {0, 0, 4, 0, 0, 10, 1, 40},
        {0, 0, 4, 0, 0, 0.1f, 1, 1}, {0, 0, 4, 0, 0, 0, 0, 4},   {0, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const auto& c : cases)
    {
        CamPath path;
        MakePath(path, c.keys, c.loopMode, 6);
        path.closed = c.closed;
        path.duration = c.duration;
        path.durationSeconds = c.durationSeconds;
        path.framesPerSegment = c.framesPerSegment;
        path.secondsPerSegment = c.secondsPerSegment;
        EXPECT_FLOAT_EQ(PathDuration(path), c.expected) << c.loopMode << " " << c.closed << " " << c.duration;
    }
}

// A window holds the keys from segment - 2 to segment + 3, so slot 2 is the segment's start key
// and slot 3 its end key. Mode 0 wraps the indices, modes 1 and 3 repeat the end key, and modes 2
// and 4 let them run past the ends, to be extrapolated by GatherKeys. With no keys there is
// nothing to wrap by: the neighbours become 0.
TEST(KvEntityPath, KeyWindows)
{
    const struct
    {
        int32_t loopMode, segment, count;
        std::array<int32_t, 6> window;
    } cases[] = {
        {0, 0, 4, {2, 3, 0, 1, 2, 3}}, {0, 3, 4, {1, 2, 3, 0, 1, 2}},   {1, 0, 4, {0, 0, 0, 1, 2, 3}},
        {3, 3, 4, {1, 2, 3, 3, 3, 3}}, {2, 0, 4, {-2, -1, 0, 1, 2, 3}}, {4, 3, 4, {1, 2, 3, 4, 5, 6}},
        {1, 0, 0, {0, 0, 0, 0, 0, 0}}, {0, -5, 0, {0, 0, -5, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        std::array<int32_t, 6> window{};
        SelectKeyWindow(window.data(), c.loopMode, c.segment, c.count);
        EXPECT_EQ(window, c.window) << c.loopMode << " " << c.segment << " " << c.count;
    }
}

// Segment 1 of a wrapped 4-key path at w = 0.25 (x = 1.25 / 4), by kind.
TEST(KvEntityPath, InterpolationKinds)
{
    const Pos k0 = KeyPosition(0), k1 = KeyPosition(1), k2 = KeyPosition(2), k3 = KeyPosition(3);
    const float w = 0.25f, w2 = w * w, w3 = w2 * w;
    // Kind 2 blends three keys with its parameter shifted by half a segment, here 0.75, so the
    // curve passes midway between two keys at w = 0.5.
    const float s = w + 0.5f;
    // Tangents for kind 6: half the difference between the neighbours on either side of the key.
    const Pos t1 = Mix({{0.5f, k2}, {-0.5f, k0}}), t2 = Mix({{0.5f, k3}, {-0.5f, k1}});
    // On the y axis the four kinds give 10, 17.5, 18.125 and 15.625, so no kind can pass for
    // another.
    const struct
    {
        int32_t kind;
        Pos expected;
    } cases[] = {
        {0, k1},
        {1, Mix({{0.75f, k1}, {0.25f, k2}})},
        {2, Mix({{(1 - s) * (1 - s) * 0.5f, k0},
                 {(1 - s) * (1 - s) * 0.5f + 2 * s * (1 - s) + s * s * 0.5f, k1},
                 {s * s * 0.5f, k2}})},
        {6, Mix({{2 * w3 - 3 * w2 + 1, k1}, {w3 - 2 * w2 + w, t1}, {-2 * w3 + 3 * w2, k2}, {w3 - w2, t2}})},
    };
    for (const auto& c : cases)
    {
        CamPath path;
        MakePath(path, 4, 0, c.kind);
        _CamPathElm out;
        // The parameter is a fraction of the whole path: 1.25 / 4 over 4 segments is offset 1.25,
        // which is segment 1 at w = 0.25.
        EvaluatePath(path, out, 1.25f / 4);
        ExpectPos(out, c.expected, "kind " + std::to_string(c.kind));
        EXPECT_EQ(out.carried64, 1001) << "from the segment's start key";
        EXPECT_EQ(out.carried32, 1);
    }

    // The ends of a segment through InterpolateKeys itself.
    CamPath path;
    // InterpolateKeys takes a window of six keys, and with the path's own keys as the window the
    // segment runs from key 2 to key 3. The kind set here is replaced in the loop below.
    MakePath(path, 6, 2, 1);
    _CamPathElm keys[6];
    for (int k = 0; k < 6; ++k)
        keys[k] = path.keys[static_cast<size_t>(k)];
    const struct
    {
        int32_t kind;
        float w;
        Pos expected;
    } ends[] = {
        {1, 0, KeyPosition(2)},
        {6, 0, KeyPosition(2)},
        {6, 1, KeyPosition(3)},
        {2, 0.5f, Mix({{0.5f, KeyPosition(2)}, {0.5f, KeyPosition(3)}})},
    };
    for (const auto& c : ends)
    {
        path.kind = c.kind;
        _CamPathElm out;
        InterpolateKeys(path, keys, c.w, out);
        ExpectPos(out, c.expected, "kind " + std::to_string(c.kind) + " at " + std::to_string(c.w));
    }
}

TEST(KvEntityPath, UnavailableKindsKeepTheOutput)
{
    for (const auto& [kind, message] : {std::pair{3, "Error: CBezier cam ip not implemented yet!\n"},
                                        std::pair{5, "Unhandled case! InterpolateKeys\n"}})
    {
        CamPath path;
        MakePath(path, 4, 1, kind);
        _CamPathElm out;
        // A marker value: an evaluation that wrote anything here would change it.
        out.matrix[12] = 12345.0f;
        kvtest::KvOutCapture capture;
        EvaluatePath(path, out, 0.5f);
        EvaluatePath(path, out, 0.5f);
        EXPECT_EQ(capture.Text(), std::string(message) + message) << "on every evaluation";
        EXPECT_EQ(out.matrix[12], 12345.0f);
    }
}

TEST(KvEntityPath, LoopModesAndEnds)
{
    // Loop mode 3 runs its second pass from the end back to the start.
    CamPath bounce;
    MakePath(bounce, 4, 3, 1);
    _CamPathElm back, forth;
    // 1.25 is a quarter of the way into the second pass, mirrored to 1 - 0.25 = 0.75. Over 3
    // segments that is offset 2.25.
    EvaluatePath(bounce, back, 1.25f);
    EvaluatePath(bounce, forth, 0.75f);
    ExpectPos(back, PositionOf(forth), "second pass");
    ExpectPos(forth, Mix({{0.75f, KeyPosition(2)}, {0.25f, KeyPosition(3)}}), "o = 2.25");

    // Loop modes 2 and 4 extrapolate beyond the ends, inside out.
    CamPath open;
    MakePath(open, 4, 2, 6);
    _CamPathElm keys[6];
    // Key -1 is 2 x key 0 - key 1 = (-100, -10, 57). Key -2 builds on it, (-200, -20, 107), so the
    // inner key must be computed before the outer one.
    const int32_t before[6] = {-2, -1, 0, 1, 2, 3};
    GatherKeys(open, before, keys);
    const Pos minus1 = Mix({{2, KeyPosition(0)}, {-1, KeyPosition(1)}});
    ExpectPos(keys[1], minus1, "key -1");
    ExpectPos(keys[0], Mix({{2, minus1}, {-1, KeyPosition(0)}}), "key -2");
    const int32_t after[6] = {1, 2, 3, 4, 5, 6};
    GatherKeys(open, after, keys);
    const Pos plus4 = Mix({{2, KeyPosition(3)}, {-1, KeyPosition(2)}});
    ExpectPos(keys[3], plus4, "key 4");
    ExpectPos(keys[4], Mix({{2, plus4}, {-1, KeyPosition(3)}}), "key 5");
    // Only the position is extrapolated; the carried fields of key 4 come from the last real key,
    // 3.
    EXPECT_EQ(keys[3].carried32, 3);
}

// Odd paths and parameters read no key outside the path.
TEST(KvEntityPath, HostilePathsStayInside)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Loop modes -7 and 99 match none of the modes tested above, and neither NaN nor 1e30 can be
    // converted to an integer in C++ without undefined behaviour. With keys present the check is
    // only that the evaluation ends without a bad read.
    for (const int n : {0, 1, 2, 3})
        for (const int32_t loopMode : {0, 1, 2, 3, 4, -7, 99})
            for (const int32_t kind : {0, 1, 2, 6})
                for (const float x : {0.0f, 0.999f, -3.5f, 1e30f, nan})
                {
                    CamPath path;
                    MakePath(path, n, loopMode, kind);
                    _CamPathElm out;
                    EvaluatePath(path, out, x);
                    if (n == 0)
                        ExpectPos(out, {0, 0, 0}, "no keys: the default key");
                }
    CamPath huge;
    MakePath(huge, 2, 2, 1);
    // A float ends near 3.4e38, so a small multiple of this duration overflows. The position must
    // still come from the fraction alone: 0.5 of the single segment.
    huge.duration = 1e38f;
    _CamPathElm out;
    EvaluatePath(huge, out, 0.5f);
    ExpectPos(out, Mix({{0.5f, KeyPosition(0)}, {0.5f, KeyPosition(1)}}), "huge duration");
}

// Cursor values are path, key, frame. Moving to another path clamps the key and derives the frame
// from it: key 2 of 4 at 25 frames per segment is frame 50, key 9 becomes 3, and key 3 of the
// closed path is 3 x 75 / 5 = 45. Choosing the current path again changes nothing. A null or
// out-of-range path keeps the index asked for, with key -1 and frame 0.
TEST(KvEntityPath, Cursor)
{
    CamPath four, looped;
    MakePath(four, 4, 0, 6);   // 100 frames over 4 segments
    MakePath(looped, 4, 1, 6); // 75 frames over 3 + 2 segments when closed
    looped.closed = 1;
    const CamPath* paths[] = {&four, nullptr, &looped};
    const struct
    {
        _PathCursor start;
        int32_t pathIndex;
        _PathCursor expected;
    } cases[] = {
        {{-1, 2, 0}, 0, {0, 2, 50}}, {{-1, 9, 0}, 0, {0, 3, 75}},  {{-1, -5, 0}, 0, {0, -1, 0}},
        {{-1, 3, 0}, 2, {2, 3, 45}}, {{0, 2, 9}, 0, {0, 2, 9}},    {{0, 2, 9}, 1, {1, -1, 0}},
        {{0, 2, 9}, 7, {7, -1, 0}},  {{0, 2, 9}, -1, {-1, -1, 0}},
    };
    for (const auto& c : cases)
    {
        _PathCursor cursor = c.start;
        SetPathCursor(cursor, c.pathIndex, paths);
        EXPECT_EQ(cursor.path, c.expected.path) << c.pathIndex << " " << c.start.key;
        EXPECT_EQ(cursor.key, c.expected.key) << c.pathIndex << " " << c.start.key;
        EXPECT_EQ(cursor.frame, c.expected.frame) << c.pathIndex << " " << c.start.key;
    }
}

TEST(KvEntityPath, ResetAndRelease)
{
    CamPath path;
    MakePath(path, 3, 4, 1);
    path.names[0].Assign("route");
    // Name, duration, kind and loop mode all differ from their defaults before Reset, so the
    // checks below fail if it leaves one of them alone.
    path.duration = 9;
    path.Reset();
    EXPECT_EQ(path.KeyCount(), 0);
    EXPECT_EQ(path.names[0].CStr(), nullptr);
    EXPECT_EQ(path.kind, 6);
    EXPECT_EQ(path.frameRate, 25.0f);
    EXPECT_EQ(path.secondsPerSegment, 1.0f);
    EXPECT_EQ(path.userValue, 1.0f);
    EXPECT_EQ(path.duration, 0.0f);
    EXPECT_EQ(path.loopMode, 0);
}
} // namespace
