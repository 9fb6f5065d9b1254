/*
 * Declares an empty type on its own, with no includes.
 */
#pragma once

struct Extra
{
};
