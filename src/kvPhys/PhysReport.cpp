/*
 * Writes the pieces to kvOut between two type switches; the closing one ignores whatever type was
 * set before.
 */
#include "kvPhys/PhysReport.h"

#include "kv_t/PrintStream.h"

namespace kvphys
{
void PrintReport(int16_t msgType, std::initializer_list<const char*> pieces)
{
    kvOut.SetMsgType(msgType);
    for (const char* piece : pieces)
        if (piece)
            kvOut.WriteStr(piece);
    kvOut.SetMsgType(kvMsgGrey);
}
} // namespace kvphys
