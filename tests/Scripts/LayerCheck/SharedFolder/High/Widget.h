/*
 * Derives Widget from Base, so High depends on Low here.
 */
#pragma once

#include "Low/Base.h"

struct Widget : Base
{
};
