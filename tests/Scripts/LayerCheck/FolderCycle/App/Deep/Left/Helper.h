/*
 * Includes the shell, which leads back here through Left and Right.
 */
#pragma once

#include "App/Shell.h"

struct Helper
{
};
