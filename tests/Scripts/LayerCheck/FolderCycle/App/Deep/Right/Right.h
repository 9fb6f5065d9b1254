/*
 * Ties the Right folder to the Left one through Helper.h.
 */
#pragma once

#include "App/Deep/Left/Helper.h"

struct Right
{
};
