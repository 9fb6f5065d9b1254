/*
 * Declares the empty type that Widget derives from, including nothing.
 */
#pragma once

struct Base
{
};
