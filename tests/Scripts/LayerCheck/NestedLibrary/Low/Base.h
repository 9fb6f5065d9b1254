/*
 * Declares an empty type that Job derives from, including nothing.
 */
#pragma once

struct Base
{
};
