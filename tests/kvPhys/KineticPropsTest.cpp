/*
 * Tests the two property records of a moving object. The kinetic record carries activity and a
 * chain of influences, which together decide whether the object is awake; the dynamic record
 * stores the inverse inertia as a scalar, a diagonal or a full matrix, whichever the tensor's
 * shape calls for. Kinetic records and influence links come from pools, so those tests compare
 * pool counts and restrict takes through a budget.
 */
#include "kvPhys/KineticProps.h"

#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace
{
using InfluenceLink = _TSimpleChain_<_KvPhysStepInfluenceRec>;

struct KineticPropsTest : ::testing::Test
{
    // The budget is shared by the whole process and must not stay restricted after a test that
    // stopped early.
    void TearDown() override { kvphys::SetPoolTakeBudget(-1); }
};

TEST_F(KineticPropsTest, CreateSetsTheStartingState)
{
    KvPhysKineticProps* props = KvPhysKineticProps::Create();
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->act, 1.0f);
    EXPECT_EQ(props->simulated, 1);
    EXPECT_EQ(props->madeDynamic, 1);
    EXPECT_EQ(props->dom, 0);
    EXPECT_EQ(props->influences, nullptr);
    // An id and index of -1 mark a slot as empty; 0 could be a real index.
    for (const auto& slot : props->slots)
    {
        EXPECT_EQ(slot.id, -1);
        EXPECT_EQ(slot.index, -1);
    }
    EXPECT_EQ(props->history[5].stamps[1], -1);
    EXPECT_EQ(props->history[5].values[0], 0);
    EXPECT_EQ(props->history[5].vectors[2][3], 1.0f);
    EXPECT_FLOAT_EQ(props->historyFactor, 0.9f);
    KvPhysKineticProps::Release(props, true);
}

TEST_F(KineticPropsTest, InfluencesAreQueuedAndAllReturnToTheirPool)
{
    const uint32_t before = kvphys::PoolUsed<InfluenceLink>();
    KvPhysKineticProps* props = KvPhysKineticProps::Create();
    ASSERT_NE(props, nullptr);
    for (int i = 0; i < 3; ++i)
        props->AddInfluence()->weight = float(i);
    // Influences are added at the head, so the last weight, 2, comes first.
    EXPECT_EQ(props->influences->value.weight, 2.0f);
    EXPECT_EQ(kvphys::PoolUsed<InfluenceLink>(), before + 3);
    props->Stop();
    EXPECT_EQ(props->influences, nullptr);
    EXPECT_EQ(props->act, 0.0f);
    // Added after Stop so that Release finds a chain that is not empty; the count below shows that
    // it frees the links as well.
    props->AddInfluence();
    KvPhysKineticProps::Release(props, true);
    EXPECT_EQ(kvphys::PoolUsed<InfluenceLink>(), before);
}

TEST_F(KineticPropsTest, ADryPoolLeavesNothingBehind)
{
    KvPhysKineticProps* props = KvPhysKineticProps::Create();
    ASSERT_NE(props, nullptr);
    kvphys::SetPoolTakeBudget(0);
    // A failed take must leave the chain as it was, here still null, with no half-linked entry.
    EXPECT_EQ(props->AddInfluence(), nullptr);
    EXPECT_EQ(props->influences, nullptr);
    EXPECT_EQ(KvPhysKineticProps::Create(), nullptr);
    kvphys::SetPoolTakeBudget(-1);
    KvPhysKineticProps::Release(props, true);
}

TEST_F(KineticPropsTest, AwakeByActivityOrByTheStrongestInfluence)
{
    KvPhysKineticProps* props = KvPhysKineticProps::Create();
    ASSERT_NE(props, nullptr);
    EXPECT_TRUE(props->IsAwake(0.2f));
    // NaN fails every ordered comparison, so a simple test for activity above 0 would put this
    // object to sleep. It has to count as awake.
    props->act = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(props->IsAwake(0.2f));
    props->SetStopped(true);
    // Without influences the strongest weight counts as -1, and the comparison is strict: -1 does
    // not exceed -1, but it exceeds -1.5.
    EXPECT_FALSE(props->IsAwake(-1.0f));
    EXPECT_TRUE(props->IsAwake(-1.5f));
    props->AddInfluence()->weight = 0.2f;
    // A weight equal to the threshold is not enough; 0.21 is.
    EXPECT_FALSE(props->IsAwake(0.2f));
    props->AddInfluence()->weight = 0.21f;
    EXPECT_TRUE(props->IsAwake(0.2f));
    props->SetStopped(false);
    EXPECT_EQ(props->act, 1.0f);
    // Activity is clamped to the range 0 to 1: -3 becomes 0 and 7 becomes 1.
    props->SetActivity(-3.0f);
    EXPECT_EQ(props->act, 0.0f);
    props->SetActivity(7.0f);
    EXPECT_EQ(props->act, 1.0f);
    KvPhysKineticProps::Release(props, true);
}

TEST(DynamicProps, InertiaFormsFollowTheTensorShape)
{
    KvPhysDynamicProps props{};
    // The diagonal spreads by 0.05, within the tolerance of 0.1, so a single value is stored: the
    // midpoint of smallest and largest, 1.025, inverted to 0.98.
    const float nearlyRound[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1.05f};
    props.SetInertia(nearlyRound, 0.1f, -1.0f);
    EXPECT_EQ(props.Form(), KvPhysDynamicProps::kInertiaScalar);
    EXPECT_FLOAT_EQ(props.invInertia[0], 1.0f / 1.025f);
    EXPECT_EQ(props.InverseInertiaText(), "0.98");

    const float elongated[9] = {1, 0, 0, 0, 1, 0, 0, 0, 3};
    props.SetInertia(elongated, 0.1f, -1.0f);
    EXPECT_EQ(props.Form(), KvPhysDynamicProps::kInertiaDiagonal);
    float diagonal[3];
    props.GetInertiaDiagonal(diagonal);
    EXPECT_FLOAT_EQ(diagonal[2], 3.0f);
    EXPECT_EQ(props.InverseInertiaText(), "(1.00,1.00,0.33)");

    // With no form flag the record has no inertia: the diagonal reads as 1 and the text as "none".
    props.flags = 0;
    props.GetInertiaDiagonal(diagonal);
    EXPECT_EQ(diagonal[0], 1.0f);
    EXPECT_EQ(props.InverseInertiaText(), "none");
}

TEST(DynamicProps, ASkewTensorStoresTheFullInverse)
{
    const float skew[9] = {2.0f, 0.5f, 0.1f, 0.5f, 3.0f, -0.3f, 0.1f, -0.3f, 4.0f};
    KvPhysDynamicProps props{};
    props.SetInertia(skew, 0.1f, -1.0f);
    ASSERT_EQ(props.Form(), KvPhysDynamicProps::kInertiaFull);
    // The array is stored row by row while Eigen defaults to columns, so the map names the order.
    const Eigen::Matrix3f expected = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(skew).inverse();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(props.invInertia[r * 3 + c], expected(r, c), 1e-5f);
    float diagonal[3];
    props.GetInertiaDiagonal(diagonal);
    // The diagonal comes from the stored inverse, as the reciprocal of its elements. Here that is
    // about 1.91, not the 2.0 of the original tensor, because the off-diagonal terms take part.
    EXPECT_NEAR(diagonal[0], 1.0f / expected(0, 0), 1e-4f);
    EXPECT_EQ(props.InverseInertiaText().rfind("((", 0), 0u);

    // The largest floats in every element: the whole text, nothing cut.
    props.flags = KvPhysDynamicProps::kInertiaFull;
    // With two decimals each of these numbers takes 43 characters, nearly 400 in all. Nine values
    // have eight commas between them, so a cut text would fail the count.
    std::fill(std::begin(props.invInertia), std::begin(props.invInertia) + 9, -FLT_MAX);
    const std::string text = props.InverseInertiaText();
    EXPECT_EQ(text.substr(text.size() - 2), "))");
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 8);
}
} // namespace
