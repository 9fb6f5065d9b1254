// The ray and capsule queries against a loaded volume agree with Bullet's
// rayTest and contactTest on a triangle mesh of the same surface: one root
// node of 128 m whose state holds a plane of four 32 x 32 voxel quads at
// height 11 voxels and a solid TSegm.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btTriangleMesh.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace KERendVolume
{
namespace
{
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

// A voxel is 2 m, so the plane lies at 22 m and its edge is 64 voxels = 1048576 DC = 128 m, the
// full width of the root node.
constexpr float kDcPerMetre = 8192.0f;
constexpr float kVoxel = 16384.0f; // DC
constexpr float kPlaneY = 11 * kVoxel;
constexpr float kEdge = 64 * kVoxel;
constexpr int kGrid = 20;

// Fixture that builds the same plane twice, once as renderer data in DC and once as a Bullet mesh
// in metres. The helpers take DC and convert, so a test can pass the same numbers to both sides.
class KEVVQueriesBulletTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kvOut.SetOutputCallback(nullptr);
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        const int32_t sourceId = m_renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = m_renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        // 1 << 20 DC is 128 m, the same length as kEdge.
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->inStream = &m_stream;
        const int32_t entity = m_renderer.CreateEntity(sourceId, -1);
        for (_KEVVRenderer::RootSlot& slot : m_renderer.GetLiveEntity(entity)->rootSlots)
            if (slot.node)
                slot.node->SetOctEmpty(0xFF);
        // Slot 0 must have a node here, as it is used without the check made in the loop above.
        m_renderer.GetLiveEntity(entity)->rootSlots[0].node->SetStatus(NODE_STATUS_DATA);
        const int32_t line = m_stream.GetTimelineMan().GetOrAlloc(0, 0, 0, 7, 1);
        StateRec rec;
        rec.Reset(0, 10);
        // 16 gelms of 8 bytes make a chunk of 128 bytes. The four quads below take up 32 of them.
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 16;
        // 64 x 64 texels of 4 bytes make 16384 bytes, which is exactly the size of the solid
        // buffer below.
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        // The record is stored first and filled afterwards through this reference, so the chunks
        // and texels end up in the stored state and not in the local rec.
        StateRec& state =
            m_stream.GetTimelineMan().GetTimeline(line).states[m_stream.AddRAtomStateHeader(255, line, rec)];
        // Four upward 32 x 32 quads at height 10 of the node (their top face
        // at 11 voxels).
        std::vector<uint64_t> gelms;
        // Sizes are stored less one, so 31 means 32 voxels, with the width at bit 19 and the
        // height at bit 58. The y position 10 plus facing 1 gives the face at 11. The TSegm field
        // stays 0, which selects the single TSegm added below.
        for (uint32_t x : {0u, 32u})
            for (uint32_t z : {0u, 32u})
                gelms.push_back(uint64_t{31} << 58 | (x | 10u << 6 | z << 12 | 31u << 19 | 1u << 24 | 1u << 26));
        state.geom.AddGChunksFromBuffer(m_stream.GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                        int32_t(gelms.size() * 8), true);
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        state.tsegms.AddTSegmsFromBuffer(m_stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), solid.data(),
                                         int32_t(solid.size() * 4), true);
        // Set last, once the geometry and the texels are both in place.
        state.loaded = 1;

        // The same plane as eight triangles in metres.
        const btScalar y = kPlaneY / kDcPerMetre, e = kEdge / kDcPerMetre, h = e / 2;
        for (btScalar x : {btScalar(0), h})
            for (btScalar z : {btScalar(0), h})
            {
                // Both triangles wind so that their normals point down. Bullet's ray test culls no
                // back faces unless a flag asks for it, so rays from above still hit.
                m_mesh.addTriangle({x, y, z}, {x + h, y, z}, {x, y, z + h});
                m_mesh.addTriangle({x + h, y, z}, {x + h, y, z + h}, {x, y, z + h});
            }
        // The constructor builds the tree from the mesh and keeps a pointer to it, so the
        // triangles must be added first and m_mesh must outlive the shape.
        m_shape = std::make_unique<btBvhTriangleMeshShape>(&m_mesh, true);
        m_object.setCollisionShape(m_shape.get());
        m_world.addCollisionObject(&m_object);
    }
    void TearDown() override
    {
        // The world holds plain pointers, so the object is taken out before either is destroyed.
        // The renderer is emptied before the stream, which its source points to, releases the
        // timelines.
        m_world.removeCollisionObject(&m_object);
        m_renderer.RemoveAll();
        m_stream.ReleaseAllTimelines();
    }

    // Bullet's nearest hit along the ray in DC, or a negative value.
    float BulletRay(const float origin[3], const float direction[3], float length)
    {
        const btVector3 from(origin[0] / kDcPerMetre, origin[1] / kDcPerMetre, origin[2] / kDcPerMetre);
        const btVector3 to = from + btVector3(direction[0], direction[1], direction[2]) * (length / kDcPerMetre);
        btCollisionWorld::ClosestRayResultCallback callback(from, to);
        m_world.rayTest(from, to, callback);
        // The fraction runs from 0 to 1 along the segment, so multiplying by the length in DC
        // needs no conversion from metres. A vertical hit after 9 of 40 voxels has the fraction
        // 0.225. The direction must have unit length for this to hold.
        return callback.hasHit() ? callback.m_closestHitFraction * length : -1.0f;
    }

    // Whether a capsule along x through the centre, radius r (DC), touches
    // Bullet's plane.
    bool BulletCapsule(const float centre[3], float halfLength, float radius)
    {
        struct Count : btCollisionWorld::ContactResultCallback
        {
            int contacts = 0;
            btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                                     const btCollisionObjectWrapper*, int, int) override
            {
                ++contacts;
                return 0;
            }
        };
        // Bullet's capsule runs along its local y axis: turned onto x.
        btCapsuleShape shape(radius / kDcPerMetre, 2 * halfLength / kDcPerMetre);
        // The height given to the shape is the distance between the centres of the caps, without
        // the caps themselves, so it equals the full axis length that the CDCapsule receives.
        btCollisionObject capsule;
        capsule.setCollisionShape(&shape);
        btTransform pose;
        pose.setIdentity();
        // The quarter turn about z takes y to -x, which is as good as +x for a symmetric capsule.
        pose.setRotation(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI));
        pose.setOrigin(btVector3(centre[0] / kDcPerMetre, centre[1] / kDcPerMetre, centre[2] / kDcPerMetre));
        capsule.setWorldTransform(pose);
        Count count;
        m_world.contactTest(&capsule, count);
        return count.contacts > 0;
    }

    // Declared before the renderer, and therefore destroyed after it, because the renderer's
    // source keeps a pointer to the stream.
    _PrecompiledRAtomManag m_stream{&CoderMan::Get()};
    _KEVVRenderer m_renderer;

    btDefaultCollisionConfiguration m_configuration;
    btCollisionDispatcher m_dispatcher{&m_configuration};
    btDbvtBroadphase m_broadphase;
    // The world uses the three objects above by pointer, so they have to be declared before it.
    btCollisionWorld m_world{&m_dispatcher, &m_broadphase, &m_configuration};
    btTriangleMesh m_mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_shape;
    btCollisionObject m_object;
};

// 20 x 20 rays over the plane, straight down and slanted, each within one
// voxel of the analytic distance and of Bullet's.
TEST_F(KEVVQueriesBulletTest, RayGridsAgreeWithTheAnalyticDistancesAndBullet)
{
    // These are deliberately not of unit length. RayCast gets them as they are and must still
    // return a true distance, while the analytic value and Bullet use the normalised copy.
    const float directions[][3] = {{0, -1, 0}, {0.3f, -1, 0.2f}, {-0.5f, -1, 0.4f}};
    for (const float* d : directions)
    {
        const float norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const float unit[3] = {d[0] / norm, d[1] / norm, d[2] / norm};
        int hits = 0;
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
            {
                // Start 9 voxels above the plane, inside its square.
                const float origin[3] = {(float(i) + 0.5f) * kEdge / kGrid * 0.6f + 0.2f * kEdge, 20 * kVoxel,
                                         (float(k) + 0.5f) * kEdge / kGrid * 0.6f + 0.2f * kEdge};
                // Longer than the longest path: the third direction needs 9 * sqrt(1.41), about
                // 10.7 voxels. It drifts at most 4.5 voxels sideways from origins between 13.8 and
                // 50.2, so each ray lands inside the 64-voxel square.
                const float length = 40 * kVoxel;
                CDRay ray{{origin[0], origin[1], origin[2]}, {d[0], d[1], d[2]}, length};
                CDResult result;
                CDParams params;
                const int code = m_renderer.RayCast(ray, result, params, nullptr, 0);
                // The vertical drop divided by the downward part of the unit direction, such as 9
                // * 1.063 = 9.57 voxels for the second direction.
                const float analytic = (origin[1] - kPlaneY) / -unit[1];
                const float bullet = BulletRay(origin, unit, length);
                // Code 3 is a hit and 0, as expected below, a miss. The assertion comes first
                // because the distances mean something only after a hit.
                ASSERT_EQ(code, 3) << "ray " << i << "," << k << " direction " << d[0] << "," << d[2];
                ++hits;
                EXPECT_NEAR(result.distance, analytic, kVoxel) << i << "," << k;
                EXPECT_NEAR(result.distance, bullet, kVoxel) << i << "," << k;
            }
        EXPECT_EQ(hits, kGrid * kGrid);
    }
    // An upward ray from above the plane misses on both sides.
    const float up[3] = {0, 1, 0};
    const float above[3] = {kEdge / 2, 20 * kVoxel, kEdge / 2};
    CDRay ray{{above[0], above[1], above[2]}, {0, 1, 0}, 40 * kVoxel};
    CDResult result;
    CDParams params;
    EXPECT_EQ(m_renderer.RayCast(ray, result, params, nullptr, 0), 0);
    EXPECT_LT(BulletRay(above, up, 40 * kVoxel), 0.0f);
}

// Capsules across the plane at several heights touch it exactly where
// Bullet's contactTest finds contacts.
TEST_F(KEVVQueriesBulletTest, CapsuleContactsAgreeWithBullet)
{
    struct Case
    {
        float heightAbovePlane; // voxels, of the axis
        bool touches;
    };
    // The radius is half a voxel, so the limit lies at a height of 0.5. No case sits on it, where
    // rounding could decide differently on the two sides.
    const Case cases[] = {{0.25f, true}, {0.4f, true}, {1.0f, false}, {3.0f, false}};
    for (const Case& c : cases)
    {
        // The axis runs from voxel 26 to 38 in x and so crosses the seam between two quads at 32.
        const float centre[3] = {kEdge / 2, kPlaneY + c.heightAbovePlane * kVoxel, kEdge / 3};
        const float halfLength = 6 * kVoxel, radius = kVoxel / 2;
        // The renderer's capsule starts at one end of the axis and takes the full length, whereas
        // BulletCapsule takes the centre and half the length.
        CDCapsule capsule{{centre[0] - halfLength, centre[1], centre[2]}, {1, 0, 0}, 2 * halfLength, radius};
        CDResult result;
        CDParams params;
        const int code = m_renderer.CapsuleOverlapTest(capsule, result, params, nullptr, 0);
        EXPECT_EQ(code == 3, c.touches) << c.heightAbovePlane << " voxels: code " << code;
        EXPECT_EQ(BulletCapsule(centre, halfLength, radius), c.touches) << c.heightAbovePlane << " voxels";
    }
}
} // namespace
} // namespace KERendVolume
