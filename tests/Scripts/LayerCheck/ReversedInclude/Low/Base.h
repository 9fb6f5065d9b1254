/*
 * Includes a header of High from Low, against Widget's direction elsewhere.
 */
#pragma once

#include "High/Widget.h"

struct Base
{
};
