/*
 * Derives Job from Base, which the include must define first.
 */
#pragma once

#include "Low/Base.h"

struct Job : Base
{
};
