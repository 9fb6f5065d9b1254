/*
 * Holds a Left by value and also includes from Base.
 */
#pragma once

#include "App/Deep/Left/Left.h"
#include "Base/Value.h"

struct Shell
{
    Left left;
};
