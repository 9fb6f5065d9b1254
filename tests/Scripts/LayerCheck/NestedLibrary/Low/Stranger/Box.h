/*
 * Declares an empty type that needs no other header here.
 */
#pragma once

struct Box
{
};
