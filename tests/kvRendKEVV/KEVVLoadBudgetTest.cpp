#include "kvRendKEVV/KEVVLoadBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace KERendVolume
{
namespace
{
constexpr double kFrame = 0.05; // seconds per test frame

// A camera looking along its axes at (x, 0, 0) metres, turned by yaw radians.
void PoseAt(double xMetres, double yaw, float pose[16])
{
    const float c = static_cast<float>(std::cos(yaw)), s = static_cast<float>(std::sin(yaw));
    const float rows[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, static_cast<float>(xMetres * 8192.0), 0, 0, 1};
    std::copy(rows, rows + 16, pose);
}

// Runs two frames: the camera moves by step metres (and turns by yaw) during
// the second, then Update measures it.
double BudgetAfterMove(double metresPerFrame, double yawPerFrame, uint8_t adapt = 1)
{
    LoadBudget budget;
    budget.SetAdaptToCamera(adapt);
    float pose[16];
    PoseAt(0, 0, pose);
    budget.SetCamera(pose);
    budget.Update(1.0);
    PoseAt(metresPerFrame, yawPerFrame, pose);
    budget.SetCamera(pose);
    budget.Update(1.0 + kFrame);
    return budget.GetCurrentBudget();
}

TEST(KEVVLoadBudgetTest, BudgetFollowsCameraMotion)
{
    struct Case
    {
        const char* name;
        double metres, yaw;
        uint8_t adapt;
        double expected;
    };
    const Case cases[] = {
        {"rest", 0, 0, 1, 20000.0},
        {"4 m/s", 4.0 * kFrame, 0, 1, 8000.0},
        {"10 m/s", 10.0 * kFrame, 0, 1, 8000.0},
        {"2 m/s gives the mean", 2.0 * kFrame, 0, 1, 14000.0},
        {"fast turn", 0, 0.2, 1, 8000.0},
        {"no adaptation", 4.0 * kFrame, 0, 0, 20000.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BudgetAfterMove(c.metres, c.yaw, c.adapt), c.expected, 1.0) << c.name;
}

TEST(KEVVLoadBudgetTest, RingKeepsTheLastSixteen)
{
    LoadBudget::Ring ring;
    EXPECT_EQ(ring.Average(), 0.0);
    for (int i = 1; i <= 20; ++i)
        ring.Push(i);
    EXPECT_EQ(ring.count, 16);
    EXPECT_DOUBLE_EQ(ring.Average(), (5 + 20) / 2.0);
    EXPECT_EQ(ring.Last(), 20.0);
}

TEST(KEVVLoadBudgetTest, StreamLimitFromTimePerLoad)
{
    LoadBudget budget;
    budget.Update(1.0);
    EXPECT_EQ(budget.GetLimit(0), 30) << "a first frame without history keeps the limits";
    EXPECT_EQ(budget.GetLimit(1), 30);

    budget.SetRequested(1, 100, 100 * 7);
    budget.SetDone(1, 10, 5000); // 500 us per load
    budget.Update(1.0 + kFrame);
    EXPECT_EQ(budget.GetLimit(1), 40) << "20,000 us / 500 us";
    EXPECT_EQ(budget.GetLimit(0), 30);

    budget.SetUseCaps(1);
    budget.SetCap(1, 25);
    budget.SetRequested(1, 100, 700);
    budget.SetDone(1, 10, 5000);
    budget.Update(1.0 + 2 * kFrame);
    EXPECT_EQ(budget.GetLimit(1), 25);

    // Nothing fed: the counters were rotated, so the limit stays.
    budget.SetUseCaps(0);
    budget.Update(1.0 + 3 * kFrame);
    EXPECT_EQ(budget.GetLimit(1), 25);
}

TEST(KEVVLoadBudgetTest, SharesSplitTheBudget)
{
    LoadBudget budget;
    budget.Update(1.0);
    // Equal counts, priorities and times: each category gets half.
    for (int c = 0; c < 2; ++c)
    {
        budget.SetRequested(c, 10, 50);
        budget.SetDone(c, 10, 10000);
    }
    budget.Update(1.0 + kFrame);
    EXPECT_EQ(budget.GetLimit(0), 10);
    EXPECT_EQ(budget.GetLimit(1), 10);
}

TEST(KEVVLoadBudgetTest, LimitsAreNeverZeroAndNeverOverflow)
{
    LoadBudget budget;
    budget.Update(1.0);
    budget.SetRequested(1, 5, 5);
    budget.SetDone(1, 1, 1000000); // one load took a second
    budget.Update(1.0 + kFrame);
    EXPECT_EQ(budget.GetLimit(1), 1);

    LoadBudget fast;
    fast.Update(1.0);
    fast.SetBudgets(1e12, 1e12);
    fast.SetRequested(1, 5, 5);
    fast.SetDone(1, 1000, 1);
    fast.Update(1.0 + kFrame);
    EXPECT_EQ(fast.GetLimit(1), INT_MAX);
    // A budget of minus a million seconds (a wild setting) still allows one.
    fast.SetBudgets(-1e12, -1e12);
    fast.SetRequested(1, 5, 5);
    fast.SetDone(1, 1000, 1);
    fast.Update(1.0 + 2 * kFrame);
    EXPECT_EQ(fast.GetLimit(1), 1);

    // The database category is fed no time: it keeps 30 or its lowest cap.
    LoadBudget db;
    db.Update(1.0);
    db.SetUseCaps(1);
    db.SetCap(0, 5);
    db.SetRequested(0, 50, 50);
    db.SetDone(0, 5, 0);
    db.Update(1.0 + kFrame);
    EXPECT_EQ(db.GetLimit(0), 5);
    db.SetCap(0, 100);
    db.SetRequested(0, 50, 50);
    db.SetDone(0, 5, 0);
    db.Update(1.0 + 2 * kFrame);
    EXPECT_EQ(db.GetLimit(0), 5);

    db.ClearFlags();
    db.Update(1.0 + 3 * kFrame);
    EXPECT_EQ(db.GetLimit(0), INT_MAX) << "without the time limit nothing limits";
    EXPECT_EQ(db.GetLimit(3), 0);
}
} // namespace
} // namespace KERendVolume
