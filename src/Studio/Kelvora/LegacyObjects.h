#pragma once

// The legacy physics object at an index of the one object world, or null
// where the index holds none.

#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"

#include <cstdint>

namespace ke::studio
{
inline _QvObj2_* LegacyObject(int32_t index) { return QvObjArray::GetValid(QvObjWorld::Get().objects, index); }
} // namespace ke::studio
