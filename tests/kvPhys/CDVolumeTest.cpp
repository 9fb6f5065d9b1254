/*
 * Checks the volume structure that keeps a simple and a complex shape behind untyped pointers,
 * with both kinds packed into one flags word, and the growing of one sphere to take in another.
 * The kind bits decide how Clear treats a pointer, so kind and pointer have to match. Most release
 * checks work by comparing pool usage before and after Clear.
 */
#include "kvPhys/CDVolume.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/VolumeHierarchy.h"
#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using kvphys::PoolUsed;

TEST(KvCDVolumeStruc, SetComplexVolumeRefusesUnknownKindsAndWarnsOnceAboutNull)
{
    // The simple kind sits in the low three bits and the complex kind in the three above. 0x40 is
    // the first bit beyond both, and setting a kind must not disturb it.
    _KvCDVolumeStruc volume{CDV_SIMPLE_CAPSF32 | 0x40u, nullptr, nullptr};
    int marker = 0;
    // A refused kind returns -1 and leaves flags and pointer as they were.
    EXPECT_EQ(volume.SetComplexVolume(3, &marker), -1);
    EXPECT_EQ(volume.flags, CDV_SIMPLE_CAPSF32 | 0x40u);
    EXPECT_EQ(volume.complex, nullptr);

    // The null warning is given once per process, so that part runs in a
    // fresh process of its own: another test may have given it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if every step held and the captured text is the warning exactly
    // once, although null is passed twice. Null is still accepted: the call returns 0 and sets the
    // kind. The text also goes to stderr, so that a failing run shows it.
    EXPECT_EXIT(
        {
            kvtest::KvOutCapture capture;
            bool right = volume.SetComplexVolume(CDV_COMPLEX_VSEGM, &marker) == 0 &&
                         volume.flags == (CDV_SIMPLE_CAPSF32 | 0x40u | CDV_COMPLEX_VSEGM << 3) &&
                         volume.complex == &marker && capture.Text().empty();
            for (int i = 0; i < 2; ++i)
                right = right && volume.SetComplexVolume(CDV_COMPLEX_HIERARCHY, nullptr) == 0 &&
                        volume.ComplexKind() == CDV_COMPLEX_HIERARCHY && volume.SimpleKind() == CDV_SIMPLE_CAPSF32 &&
                        volume.complex == nullptr;
            const std::string text = capture.Text();
            std::fputs(text.c_str(), stderr);
            std::exit(right && text == "Warning: _KvCDVolumeStruc::SetComplexVolume: Provided pointer to complex "
                                       "volume is nullptr\n"
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KvCDVolumeStruc, ClearReleasesEachKindIntoItsPool)
{
    // Usage is compared with these starting counts rather than with zero, since the pools are
    // shared by the whole process.
    const uint32_t capsules = PoolUsed<Capsule<float>>();
    const uint32_t spheres = PoolUsed<Sphere<int32_t>>();
    const uint32_t boxes = PoolUsed<QvCDOBBm4>();
    const uint32_t segments = PoolUsed<_KvVSegm>();
    const uint32_t elements = PoolUsed<QvvHierarchyElm>();

    struct Case
    {
        // take has to draw from the pool to which Clear returns this kind; kind 6 goes to the
        // capsule pool as well.
        uint32_t kind;
        void* (*take)();
    } const cases[] = {
        {CDV_SIMPLE_SPHI32, [] { return static_cast<void*>(kvphys::PoolTake<Sphere<int32_t>>()); }},
        {CDV_SIMPLE_CAPSF32, [] { return static_cast<void*>(kvphys::PoolTake<Capsule<float>>()); }},
        {6, [] { return static_cast<void*>(kvphys::PoolTake<Capsule<float>>()); }},
        {CDV_SIMPLE_OBBM4, [] { return static_cast<void*>(kvphys::PoolTake<QvCDOBBm4>()); }},
    };
    for (const Case& c : cases)
    {
        // 0x100 lies outside both kind fields, so it is all that remains of the flags after Clear.
        _KvCDVolumeStruc volume{c.kind | 0x100u, c.take(), nullptr};
        // The tree has two elements, so the element count only returns to its start if Clear
        // releases the child along with the root.
        QvvHierarchyElm* tree = QvvHierarchyElm::Create(
            HELM_CAPSF32, nullptr, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, nullptr), nullptr);
        ASSERT_EQ(volume.SetComplexVolume(CDV_COMPLEX_HIERARCHY, tree), 0);
        volume.Clear();
        EXPECT_EQ(volume.simple, nullptr);
        EXPECT_EQ(volume.complex, nullptr);
        EXPECT_EQ(volume.flags, 0x100u) << c.kind;
        volume.Clear(); // a second clear finds nothing to release
        EXPECT_EQ(volume.flags, 0x100u);
    }
    _KvCDVolumeStruc segment{0, nullptr, nullptr};
    ASSERT_EQ(segment.SetComplexVolume(CDV_COMPLEX_VSEGM, kvphys::PoolTake<_KvVSegm>()), 0);
    segment.Clear();
    EXPECT_EQ(segment.complex, nullptr);

    EXPECT_EQ(PoolUsed<Capsule<float>>(), capsules);
    EXPECT_EQ(PoolUsed<Sphere<int32_t>>(), spheres);
    EXPECT_EQ(PoolUsed<QvCDOBBm4>(), boxes);
    EXPECT_EQ(PoolUsed<_KvVSegm>(), segments);
    EXPECT_EQ(PoolUsed<QvvHierarchyElm>(), elements);
}

TEST(KvCDVolumeStruc, KindZeroKeepsItsPointerAndExternalElementsAreDropped)
{
    Capsule<float> external{};
    external.radius = 5.0f;
    int placeholder = 0;
    _KvCDVolumeStruc volume{CDV_SIMPLE_NONE, &placeholder, &placeholder};
    // Both kinds are 0, so Clear must not touch the pointers: placeholder is a local int that came
    // from no pool.
    volume.Clear();
    EXPECT_EQ(volume.simple, &placeholder);
    EXPECT_EQ(volume.complex, &placeholder);
    EXPECT_EQ(volume.flags, 0u);

    _KvCDVolumeStruc borrowed{CDV_SIMPLE_EXTERNAL, &external, nullptr};
    const uint32_t capsules = PoolUsed<Capsule<float>>();
    // The capsule is a local of this test. Clear may only forget the pointer; giving the capsule
    // to the pool would change the count checked below.
    borrowed.Clear();
    EXPECT_EQ(borrowed.simple, nullptr);
    EXPECT_EQ(borrowed.SimpleKind(), 0u);
    EXPECT_EQ(external.radius, 5.0f);
    EXPECT_EQ(PoolUsed<Capsule<float>>(), capsules);
}

TEST(SphereInclude, GrowsTheRadiusOrEnclosesBoth)
{
    struct Case
    {
        Sphere<float> sphere, other;
        bool moveCentre;
        Sphere<float> expected;
    } const cases[] = {
        {{0, 0, 0, 1}, {3, 4, 0, 1}, false, {0, 0, 0, 6}},
        {{0, 0, 0, 10}, {3, 4, 0, 1}, false, {0, 0, 0, 10}},  // already inside
        {{0, 0, 0, 1}, {4, 0, 0, 1}, true, {2, 0, 0, 3}},     // smallest enclosing
        {{0, 0, 0, 1}, {1, 0, 0, 5}, true, {1, 0, 0, 5}},     // the other holds it
        {{0, 0, 0, 5}, {1, 0, 0, 1}, true, {0, 0, 0, 5}},     // it holds the other
    };
    for (const Case& c : cases)
    {
        Sphere<float> s = c.sphere;
        // With a fixed centre the radius becomes distance plus other radius if that is larger: 5 +
        // 1 = 6. With a moving centre, distance 4 and radii 1 and 1 give (4 + 1 + 1) / 2 = 3, and
        // the centre shifts by 3 - 1 = 2 towards the other sphere.
        EXPECT_EQ(s.Include(c.other, c.moveCentre), c.expected.r);
        EXPECT_EQ(s.x, c.expected.x);
        EXPECT_EQ(s.y, c.expected.y);
        EXPECT_EQ(s.z, c.expected.z);
        EXPECT_EQ(s.r, c.expected.r);
    }
}
