/*
 * Checks how render passes are handed out, how a pass view is built and how items are sorted by
 * depth. Pass ranges come out of one 64-slot array, and the tests follow the returned first index,
 * or -1, through growth, shrinking, refusal and reset. Views are built from frustum corners or box
 * planes in metres and compared in DC, at 8192 per metre. The last test sets such a view on a
 * colour and a shadow pass, maps points to buckets and reads the totals back from the debug print.
 */
#include "kvRendKEVV/KEVVPasses.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace KERendVolume
{
namespace
{
// Width and height differ so that swapping them would show up in the texel sizes.
const uint32_t kMapRes[2] = {512, 256};

// A camera at the origin looking along -z (metres): near face at 1 m, far
// at 101 m, 90 degrees wide and tall.
void FrustumCorners(KvVec3f c[8])
{
    const float n = 1.0f, f = 101.0f;
    const KvVec3f face[4] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
    // Corners i and i + 4 lie on the same edge of the frustum, near end first. As face has z = -1,
    // scaling by n or f puts the corner at exactly that depth, such as (101, 101, -101) for corner
    // 6.
    for (int i = 0; i < 4; ++i)
    {
        c[i] = face[i] * n;
        c[i + 4] = face[i] * f;
    }
}

// A box from (-10, -20, -100) to (10, 20, -1) metres looking along -z.
void BoxPlanes(float planes[6][4])
{
    // Each row is an inward normal and an offset, with a * x + b * y + c * z + d >= 0 inside. Row
    // 4 gives -z - 1 >= 0, so z <= -1 (near), and row 5 gives z >= -100 (far).
    const float p[6][4] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 20}, {0, -1, 0, 20}, {0, 0, -1, -1},
                           {0, 0, 1, 100}};
    std::copy(&p[0][0], &p[0][0] + 24, &planes[0][0]);
}

TEST(RenderPassArrTest, RangesAreHandedOutBehindEachOther)
{
    auto passes = std::make_unique<RenderPassArr>();
    EXPECT_EQ(passes->SetShadowPassCount(3), 0);
    EXPECT_EQ(passes->SetColorPassCount(1), 3);
    EXPECT_EQ(passes->GetPass(3), passes->GetColorPass(0));
    EXPECT_EQ(passes->GetPass(1), passes->GetShadowPass(1));
    EXPECT_EQ(passes->GetShadowPass(1)->subI, 1);
    EXPECT_EQ(passes->GetShadowPass(1)->purpose, SHADOW);
    EXPECT_EQ(passes->GetShadowPass(3), nullptr);

    EXPECT_EQ(passes->SetShadowPassCount(2), 0) << "a smaller count reuses the range";
    EXPECT_EQ(passes->SetShadowPassCount(4), 4) << "a larger one moves behind the colour pass";
    // The three slots given up at the front still count: 3 old shadow + 1 colour + 4 new shadow =
    // 8.
    EXPECT_EQ(passes->GetTotalPasses(), 8);

    // 8 + 60 exceeds 64. The refused request also drops the range that colour held before, so its
    // count is 0 and slot 3 loses its purpose.
    EXPECT_EQ(passes->SetColorPassCount(60), -1);
    EXPECT_EQ(passes->GetColorPassCount(), 0);
    EXPECT_EQ(passes->GetFirstColorPass(), -1);
    EXPECT_EQ(passes->GetPass(3)->purpose, NOT_SET);
    EXPECT_EQ(passes->SetShadowPassCount(-1), -1);
    EXPECT_EQ(passes->GetShadowPassCount(), 0);

    passes->Reset();
    EXPECT_EQ(passes->GetTotalPasses(), 0);
    for (int32_t i = 0; i < RenderPassArr::kMaxPasses; ++i)
        EXPECT_EQ(passes->GetPass(i)->purpose, NOT_SET) << i;
    EXPECT_EQ(passes->SetColorPassCount(64), 0);
    EXPECT_EQ(passes->SetShadowPassCount(1), -1) << "more than 64 passes";
    EXPECT_EQ(passes->GetPass(64), nullptr);

    // A count near the integer limit must not wrap past the 64-pass check.
    passes->Reset();
    passes->SetShadowPassCount(1);
    // Added in 32 bits, 1 + INT_MAX would turn negative and pass a plain "greater than 64"
    // comparison.
    EXPECT_EQ(passes->SetColorPassCount(INT_MAX), -1);
    EXPECT_EQ(passes->GetTotalPasses(), 1);
}

TEST(RenderPassArrTest, PerspectiveView)
{
    KvVec3f corners[8];
    FrustumCorners(corners);
    const RenderPassView view = MakePerspectivePassView(corners, true, kMapRes, 1.5f);
    EXPECT_EQ(view.shape, RenderPassView::kPerspective);
    // Points inside are on the inner side of every plane.
    const KvVec3f inside[] = {{0, 0, -2 * 8192.0f}, {0.9f * 8192 * 50, 0, -50 * 8192.0f}};
    // The second point is 45 m to the side at 50 m depth, where the frustum is 50 m wide to each
    // side.
    for (const KvVec3f& p : inside)
        for (int k = 0; k < 6; ++k)
            EXPECT_GE(view.planes[k][0] * p.x + view.planes[k][1] * p.y + view.planes[k][2] * p.z + view.planes[k][3],
                      0.0f)
                << k;
    EXPECT_FLOAT_EQ(view.viewBasis[2][2], 1.0f) << "the negated forward axis";
    EXPECT_FLOAT_EQ(view.viewBasis[3][2], -8192.0f);
    // The box takes the far face's width, 2 * 101 m, while its z edge is the slanted corner edge
    // of about 173 m. The texel depth below is the straight 100 m.
    EXPECT_FLOAT_EQ(view.viewBox.edges.x, 202 * 8192.0f);
    EXPECT_FLOAT_EQ(view.viewBox.edges.z, KvLength(corners[2] - corners[6]) * 8192.0f);
    // The near face is 2 m wide over 512 texels and 2 m tall over 256.
    EXPECT_NEAR(view.texelM[0], 2.0f / 512, 1e-6f);
    EXPECT_NEAR(view.texelM[1], 2.0f / 256, 1e-6f);
    EXPECT_NEAR(view.texelM[2], 100.0f, 1e-3f);
    // 2 m / 512 * 8192 = 32 DC, and the shift is its base-2 logarithm, 5. The y axis gives 64 and
    // 6.
    EXPECT_EQ(view.texelDc[0], 32);
    EXPECT_EQ(view.texelSdp[0], 5);
    EXPECT_EQ(view.texelDc[1], 64);
    EXPECT_EQ(view.texelSdp[1], 6);
    EXPECT_FLOAT_EQ(view.lodFactor, 1.5f);
}

TEST(RenderPassArrTest, OrthographicView)
{
    float planes[6][4];
    BoxPlanes(planes);
    const RenderPassView view = MakeOrthoPassView(planes, true, kMapRes, 1.0f);
    EXPECT_EQ(view.shape, RenderPassView::kOrthographic);
    EXPECT_FLOAT_EQ(view.planes[5][3], 100 * 8192.0f);
    EXPECT_NEAR(view.viewBox.edges.x, 20 * 8192.0f, 1.0f);
    EXPECT_NEAR(view.viewBox.edges.y, 40 * 8192.0f, 1.0f);
    EXPECT_NEAR(view.viewBox.edges.z, 99 * 8192.0f, 1.0f);
    EXPECT_NEAR(view.viewBasis[3][2], -1 * 8192.0f, 1.0f) << "the near face's centre";
    EXPECT_NEAR(view.viewBasis[2][2], 1.0f, 1e-6f);
    EXPECT_NEAR(view.texelM[0], 20.0f / 512, 1e-5f);
    EXPECT_NEAR(view.texelM[2], 99.0f, 1e-3f);

    // Antiparallel within 0.002 is still orthographic; a plane that is not
    // gives a perspective shape, and parallel side planes no corners.
    planes[1][0] = -0.999f, planes[1][1] = std::sqrt(1 - 0.999f * 0.999f);
    EXPECT_EQ(MakeOrthoPassView(planes, true, kMapRes, 1.0f).shape, RenderPassView::kOrthographic);
    // The dot product with plane 0 is now -0.99, which is 0.01 away from antiparallel. The square
    // root keeps the normal at unit length.
    planes[1][0] = -0.99f, planes[1][1] = std::sqrt(1 - 0.99f * 0.99f);
    EXPECT_EQ(MakeOrthoPassView(planes, true, kMapRes, 1.0f).shape, RenderPassView::kPerspective);
    BoxPlanes(planes);
    // Plane 2 now has the normal of plane 0, so the side planes no longer meet in corners. The
    // view then has an empty box, a basis starting with 1 and zero texel sizes.
    planes[2][0] = 1, planes[2][1] = 0;
    const RenderPassView flat = MakeOrthoPassView(planes, true, kMapRes, 1.0f);
    EXPECT_EQ(flat.viewBox.edges, (KvVec3f{0, 0, 0}));
    EXPECT_FLOAT_EQ(flat.viewBasis[0][0], 1.0f);
    EXPECT_EQ(flat.texelDc[0], 0);
    EXPECT_EQ(flat.texelSdp[0], 0);

    // A depth range beyond the integer DC range saturates the texel size.
    BoxPlanes(planes);
    // 399999 m * 8192 is about 3.28e9 DC, above INT_MAX.
    planes[5][3] = 400000;
    const RenderPassView deep = MakeOrthoPassView(planes, true, kMapRes, 1.0f);
    EXPECT_EQ(deep.texelDc[2], INT_MAX);
    EXPECT_EQ(deep.texelSdp[2], 0);
}

TEST(RenderPassArrTest, BucketsByDepth)
{
    auto passes = std::make_unique<RenderPassArr>();
    passes->SetShadowPassCount(1);
    passes->SetColorPassCount(1);
    float planes[6][4];
    BoxPlanes(planes);
    const RenderPassView view = MakeOrthoPassView(planes, true, kMapRes, 1.0f);
    RenderPass& color = *passes->GetColorPass(0);
    RenderPass& shadow = *passes->GetShadowPass(0);
    color.SetView(view);
    shadow.SetView(view);

    const float depth = 99 * 8192.0f, nearZ = -8192.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        KvVec3f p;
        int32_t colorBucket, shadowBucket;
    };
    // The expected values fit a square root scale for colour, 510 * sqrt(0.25) = 255, and a linear
    // one for shadow, 509 * 0.25 = 127.25. Points outside the depth range are clamped to the end
    // buckets, and NaN gets -1.
    const Case cases[] = {
        {"on the near face", {0, 0, nearZ}, 0, 0},
        {"before the near face", {0, 0, nearZ + 8192}, 0, 0},
        {"at the far face", {0, 0, nearZ - depth}, 510, 509},
        {"beyond it", {0, 0, nearZ - 2 * depth}, 510, 509},
        {"a quarter deep", {0, 0, nearZ - depth / 4}, 255, 127},
        {"not a number", {0, 0, nan}, -1, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(color.GetBucketIndex(c.p), c.colorBucket) << c.name;
        EXPECT_EQ(shadow.GetBucketIndex(c.p), c.shadowBucket) << c.name;
        color.AddRA(c.p, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(color.ItemCount(), 5) << "the RA without a bucket is dropped";
    EXPECT_EQ(color.GetBucket(510).size(), 2u);
    EXPECT_GE(passes->GetBucketMemory(), int64_t(3 * sizeof(RenderPass::BucketItem)));

    kvtest::KvOutCapture out;
    passes->DebugPrintPasses();
    // The 20 counts sum up the 512 buckets in proportion: bucket 255 falls into group 255 * 20 /
    // 512 = 9 and bucket 510 into group 19. The shadow pass shows none because items were added to
    // colour alone.
    EXPECT_EQ(out.Text(),
              "Rend passes ENABLED: Col=1@1 Sh=1@0 Tot=2\n"
              "  Pass 0: purpose=SHADOW globI=-1 subI=0 buckets=512 mapRes=(512,256) "
              "mapPxSz[m]=(0.0391,0.1562,99.0000) nearMid[m]=0.0,0.0,-1.0 orthoBoxSz[m]=20.0,40.0,99.0 maxRAs=0 "
              "allRAs=0 counts: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"
              "  Pass 1: purpose=COLOR globI=-1 subI=0 buckets=512 mapRes=(512,256) "
              "mapPxSz[m]=(0.0391,0.1562,99.0000) nearMid[m]=0.0,0.0,-1.0 orthoBoxSz[m]=20.0,40.0,99.0 maxRAs=2 "
              "allRAs=5 counts: 2 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 2 \n");

    // Setting the count again empties the buckets.
    passes->SetColorPassCount(1);
    // The reference still names the pass in use, because an equal count keeps the range in place.
    EXPECT_EQ(color.ItemCount(), 0);
    passes->Reset();
    passes->passesEnabled = 0;
    out.Clear();
    passes->DebugPrintPasses();
    EXPECT_EQ(out.Text(), "Rend passes DISABLED: Col=0@-1 Sh=0@-1 Tot=0\n") << "passes without purpose or items";
}
} // namespace
} // namespace KERendVolume
