/*
 * Tests physics joints, the groups that chain them and the special properties of objects, with
 * most checks aimed at memory from the record pools. A joint owns a data record of its type, and a
 * group owns its joints through chain links. Tests note PoolUsed before they start and compare it
 * afterwards, and use SetPoolTakeBudget to make a chosen take fail, so each failure path must give
 * back what it already took.
 */
#include "kvPhys/Joint.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using kvphys::PoolUsed;

struct JointTest : ::testing::Test
{
    // Lifts the limit on pool takes even if an assertion ended the test early; otherwise later
    // tests would find the pools dry.
    void TearDown() override { kvphys::SetPoolTakeBudget(-1); }
};

TEST_F(JointTest, TypesTakeZeroedRecordsFromTheirPools)
{
    // The pools are shared by the whole process, so counts are compared with these starting
    // values, not with 0.
    const uint32_t joints = PoolUsed<_KvPhysJoint>();
    const uint32_t wheels = PoolUsed<_KvPhysJointWheel>();
    _KvPhysJoint* joint = _KvPhysJoint::Create(_KvPhysJoint::kWheel);
    ASSERT_NE(joint, nullptr);
    EXPECT_STREQ(joint->GetTypeName(), "WHEEL");
    const unsigned char zero[sizeof(_KvPhysJointWheel)] = {};
    EXPECT_EQ(std::memcmp(joint->data, zero, sizeof zero), 0);
    EXPECT_EQ(PoolUsed<_KvPhysJointWheel>(), wheels + 1);
    // Changing the type swaps the data record: the wheel record goes back to its pool.
    EXPECT_EQ(joint->SetType(_KvPhysJoint::kSlider), 0);
    EXPECT_EQ(PoolUsed<_KvPhysJointWheel>(), wheels);
    EXPECT_EQ(joint->type, _KvPhysJoint::kSlider);
    // An unknown type fails but leaves a usable joint: a dummy without data. That is why giving
    // back the joint alone is enough below.
    EXPECT_EQ(joint->SetType(9), -1);
    EXPECT_EQ(joint->type, _KvPhysJoint::kDummy);
    EXPECT_EQ(joint->data, nullptr);
    kvphys::PoolGive(joint);

    EXPECT_EQ(_KvPhysJoint::Create(9), nullptr);
    // One take covers the joint but not its hinge record, so Create has to return the joint to its
    // pool.
    kvphys::SetPoolTakeBudget(1);
    EXPECT_EQ(_KvPhysJoint::Create(_KvPhysJoint::kHinge), nullptr);
    EXPECT_EQ(PoolUsed<_KvPhysJoint>(), joints);
}

TEST_F(JointTest, AnUnknownTypeIsResetWithAWarning)
{
    kvtest::KvOutCapture capture;
    // Built by hand because Create refuses unknown types. Cleanup warns and sets the type to 0,
    // whose description is empty.
    _KvPhysJoint joint{};
    joint.type = 7;
    EXPECT_STREQ(joint.GetTypeName(), "*invalid*");
    EXPECT_EQ(joint.Describe(false), "invalid");
    joint.Cleanup();
    EXPECT_EQ(capture.Text(), "WARN: Cannot cleanup a joint of an unknown type!\n");
    EXPECT_EQ(joint.type, 0);
    EXPECT_EQ(joint.Describe(true), "");
}

TEST_F(JointTest, DescriptionsOfEveryType)
{
    _KvPhysJoint* fixed = _KvPhysJoint::Create(_KvPhysJoint::kFixed);
    auto& matrix = static_cast<_KvPhysJointFixed*>(fixed->data)->matrix;
    // Pool records start zeroed, so the identity has to be assigned. The flag passed to Describe
    // chooses between one line and several.
    matrix = TMatrix4<float>();
    EXPECT_EQ(fixed->Describe(false),
              "(1.00,0.00,0.00,0.00,),(0.00,1.00,0.00,0.00,),(0.00,0.00,1.00,0.00,),(0.00,0.00,0.00,1.00,)");
    // The fourth row holds the translation, which is printed in metres: 8192 units read as 1.00.
    matrix(3, 0) = 8192.0f;
    EXPECT_EQ(fixed->Describe(true),
              "(1.00,0.00,0.00,0.00,)\n(0.00,1.00,0.00,0.00,)\n(0.00,0.00,1.00,0.00,)\n(1.00,0.00,0.00,1.00,)\n");

    _KvPhysJoint* hinge = _KvPhysJoint::Create(_KvPhysJoint::kHinge);
    *static_cast<_KvPhysJointHinge*>(hinge->data) = {{{1, 2, 3}, 0.5f, 2}};
    EXPECT_EQ(hinge->Describe(false), "Limits=1.00,2.00,3.00 Val=0.50 Axis=2");
    EXPECT_EQ(hinge->Describe(true), "Limits=1.00,2.00,3.00\nVal=0.50\nAxis=2");

    _KvPhysJoint* wheel = _KvPhysJoint::Create(_KvPhysJoint::kWheel);
    auto& w = *static_cast<_KvPhysJointWheel*>(wheel->data);
    w.pos = TMatrix4<float>();
    w.damper.axis = 1;
    w.pivot[1] = -4096.0f;
    w.rot.axis = 2;
    const std::string identity =
        "(1.00,0.00,0.00,0.00,),(0.00,1.00,0.00,0.00,),(0.00,0.00,1.00,0.00,),(0.00,0.00,0.00,1.00,)";
    EXPECT_EQ(wheel->Describe(true), "Pos: " + identity +
                                         "\nDamper: Limits=0.00,0.00,0.00 Val=0.00 Axis=1\n"
                                         "Steer: Limits=0.00,0.00,0.00 Val=0.00 Axis=0\n"
                                         "T-Pivot: 0.00, -0.50, 0.00\n"
                                         "Rot: Limits=0.00,0.00,0.00 Val=0.00 Axis=2");

    _KvPhysJoint* pivoted = _KvPhysJoint::Create(_KvPhysJoint::kPivoted);
    static_cast<_KvPhysJointPivoted*>(pivoted->data)->pos = TMatrix4<float>();
    // On one line the parts follow each other without a separator, hence "0.00Rot:" in the
    // expected text.
    EXPECT_EQ(pivoted->Describe(false), "Pos: " + identity +
                                            "T-Pivot: 0.00, 0.00, 0.00Rot: Limits=0.00,0.00,0.00 Val=0.00 Axis=0");
    for (_KvPhysJoint* joint : {fixed, hinge, wheel, pivoted})
    {
        // Cleanup has to run while the joint still holds its type and data; PoolGive then returns
        // only the joint itself.
        joint->Cleanup();
        kvphys::PoolGive(joint);
    }
}

TEST_F(JointTest, GroupsListSearchAndDestroyTheirJoints)
{
    const uint32_t joints = PoolUsed<_KvPhysJoint>();
    const uint32_t links = PoolUsed<_TSimpleChain_<_KvPhysJoint*>>();
    auto* group = kvphys::PoolTakeZeroed<_KvPhysJointGroup>();
    ASSERT_NE(group, nullptr);
    // Three joints link object 3 to objects 5, 6 and 7. A search matches either end: 3 finds all
    // three, 6 only one.
    group->AddJoint(_KvPhysJoint::kWheel)->SetObjects(3, 5);
    group->AddJoint(_KvPhysJoint::kWheel)->SetObjects(3, 6);
    group->AddJoint(_KvPhysJoint::kPivoted)->SetObjects(3, 7);
    _KvPhysJoint* found[8] = {};
    // The second argument is the room in the array. LoadJoints with room for 2 likewise stops at 2
    // of the 3 joints.
    EXPECT_EQ(group->FindJointsOfObject(found, 1, 6), 1);
    EXPECT_EQ(found[0]->objIdxB, 6);
    EXPECT_EQ(group->FindJointsOfObject(found, 8, 3), 3);
    EXPECT_EQ(group->FindJointsOfType(found, 8, _KvPhysJoint::kWheel), 2);
    EXPECT_EQ(group->FindJointsOfType(found, 1, _KvPhysJoint::kPivoted), 1);
    EXPECT_EQ(found[0]->objIdxB, 7);
    EXPECT_EQ(group->LoadJoints(found, 8), 3);
    EXPECT_EQ(group->LoadJoints(found, 2), 2);

    // Without a link no joint is made: one outside the chain would be lost.
    const uint32_t hinges = PoolUsed<_KvPhysJointHinge>();
    // A hinge in a group needs three takes: the joint, its hinge record and the chain link. Two
    // leave it one short, and the counts below show that nothing stays taken.
    kvphys::SetPoolTakeBudget(2);
    EXPECT_EQ(group->AddJoint(_KvPhysJoint::kHinge), nullptr);
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(group->LoadJoints(found, 8), 3);
    EXPECT_EQ(PoolUsed<_KvPhysJoint>(), joints + 3);
    EXPECT_EQ(PoolUsed<_KvPhysJointHinge>(), hinges);

    group->Destroy(true);
    EXPECT_EQ(PoolUsed<_KvPhysJoint>(), joints);
    EXPECT_EQ(PoolUsed<_TSimpleChain_<_KvPhysJoint*>>(), links);
}

TEST_F(JointTest, TheLastSpecialPropertyIsFoundFirst)
{
    _QvObj2_* object = QvObj2::Create(true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->AddSpecialProp(kQvSpecialJointGroup, 4), 0);
    // New properties go to the head of the chain, so 9 is met before 4.
    EXPECT_EQ(object->AddSpecialProp(kQvSpecialJointGroup, 9), 0);
    ASSERT_NE(object->specialProps, nullptr);
    EXPECT_EQ(uint32_t(object->specialProps->value.tag), 0x6A677270u);
    EXPECT_EQ(object->specialProps->value.value, 9);
    EXPECT_EQ(object->specialProps->value.callback, nullptr);
    // With no take left the call reports -1, and the object can still be released normally.
    kvphys::SetPoolTakeBudget(0);
    EXPECT_EQ(object->AddSpecialProp(kQvSpecialCarProps, 1), -1);
    kvphys::SetPoolTakeBudget(-1);
    object->Release();
}
} // namespace
