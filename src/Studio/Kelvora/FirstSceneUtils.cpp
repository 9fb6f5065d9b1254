/*
 * Turns a collection's type number into a static name string, so callers never free it or get
 * null.
 */
#include "Studio/Kelvora/FirstSceneUtils.h"

namespace ke::studio
{
const char* CollectionTypeName(int type)
{
    switch (type)
    {
    case kCollectionCommon: return "COMMON";
    case kCollectionImpex: return "IMPEX";
    case kCollectionAsyncImpex: return "ASYNC_IMPEX";
    case kCollectionAtlas: return "ATLAS";
    default: return "unknown";
    }
}

} // namespace ke::studio
