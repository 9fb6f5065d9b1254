/*
 * Holds a Right by value, so that type must be complete.
 */
#pragma once

#include "App/Deep/Right/Right.h"

struct Left
{
    Right right;
};
