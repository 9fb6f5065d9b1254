#pragma once

// The yardstick of the voxel collision benchmarks: a square plane at height y
// over x and z in [0, edge], as eight triangles of a Bullet triangle mesh in
// a collision world of its own (units as the caller's).

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleMesh.h>

#include <memory>

namespace ke::bench
{
class BulletPlane
{
public:
    BulletPlane(btScalar y, btScalar edge)
        : m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_configuration)
    {
        const btScalar h = edge / 2;
        for (btScalar x : {btScalar(0), h})
            for (btScalar z : {btScalar(0), h})
            {
                m_mesh.addTriangle({x, y, z}, {x + h, y, z}, {x, y, z + h});
                m_mesh.addTriangle({x + h, y, z}, {x + h, y, z + h}, {x, y, z + h});
            }
        m_shape = std::make_unique<btBvhTriangleMeshShape>(&m_mesh, true);
        m_object.setCollisionShape(m_shape.get());
        m_world.addCollisionObject(&m_object);
    }
    ~BulletPlane() { m_world.removeCollisionObject(&m_object); }
    BulletPlane(const BulletPlane&) = delete;
    BulletPlane& operator=(const BulletPlane&) = delete;

    btCollisionWorld& World() { return m_world; }

private:
    btDefaultCollisionConfiguration m_configuration;
    btCollisionDispatcher m_dispatcher;
    btDbvtBroadphase m_broadphase;
    btCollisionWorld m_world;
    btTriangleMesh m_mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_shape;
    btCollisionObject m_object;
};
} // namespace ke::bench
