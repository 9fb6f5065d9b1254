#pragma once

// The collider dispatch: one physics object tested against the scene by its
// own declared volumes. The object's type code (flags bits 4-8, simple +
// 4 x complex) picks one of the cases; a case checks that the object's
// world volume structure holds what the code promises and starts the pair
// walk over the scene cells around the volume with the object's class.
// Codes 0 to 11 have a walk; 12 to 31 (world-space and invalid complex
// types) are not colliders and only report. A structure that disagrees, or
// none where one is needed, is reported under the case's limiters and
// nothing is tested. Physics thread only.

#include "kvPhys/CDRec.h"

void _KvCDObjCase(_QvObj2_& collider, QvCDRec& cdRec);
