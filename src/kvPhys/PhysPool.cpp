/*
 * Counts down one budget shared by all element types: 2 admits two takes, then refuses each.
 */
#include "kvPhys/PhysPool.h"

namespace kvphys
{
namespace
{
int64_t s_takeBudget = -1;
} // namespace

void SetPoolTakeBudget(int64_t takes)
{
    s_takeBudget = takes;
}

bool ConsumePoolTake()
{
    if (s_takeBudget < 0)
        return true;
    if (s_takeBudget == 0)
        return false;
    --s_takeBudget;
    return true;
}
} // namespace kvphys
