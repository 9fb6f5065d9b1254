#pragma once

// The small value types that the edit cache's operations share.

// A sphere in DC: centre and radius.
struct EditSphere
{
    float x = 0, y = 0, z = 0;
    float radius = 0;
};
