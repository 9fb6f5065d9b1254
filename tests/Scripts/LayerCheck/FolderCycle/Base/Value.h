/*
 * Declares an empty type and includes nothing, ending the chain.
 */
#pragma once

struct Value
{
};
