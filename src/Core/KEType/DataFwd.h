#pragma once

// Forward declarations of the data types that many headers name without
// needing their definitions: the serialisation tree (XNode, in
// Core/XNode/XNode.h), the binary form (ke::XFile, in Core/File/XFile.h)
// and the value of any registered type (ke::KEAny, in Core/KEAny/KEAny.h).
// A header that takes or returns these by reference includes this one; a
// file that uses them includes their own headers.

class XNode;

namespace ke
{
class XFile;
class KEAny;
} // namespace ke
