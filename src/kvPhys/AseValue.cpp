/*
 * Reads vertex lines one by one into a KvAseValue until a closing brace, a foreign line or the end
 * of the file, and records in its state how the list ended.
 */
#include "kvPhys/AseValue.h"

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <string>

namespace
{
constexpr size_t kProgressStep = 131072;

void PrintProgress(int32_t index)
{
    std::string text = std::string("Vertex ") + kvIntToStrGrouped(index, 0, ' ', ',') + "  ";
    // As many backspaces as characters bring the cursor back to the start, so the next text
    // overwrites this one.
    text.append(text.size(), '\b');
    kvOut.WriteStr(text.c_str());
}
} // namespace

std::unique_ptr<KvAseValue> KvAseReadVertexList(FILE* file)
{
    auto value = std::make_unique<KvAseValue>();
    value->kind = KvAseValue::kVertexList;
    char line[256];
    // Kept across lines: a line without a readable number reports and stores the previous line's
    // index.
    int32_t index = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
    {
        char keyword[256];
        float x = 0, y = 0, z = 0;
        const int fields = std::sscanf(line, "%255s%d%f%f%f", keyword, &index, &x, &y, &z);
        // A blank line gives no keyword (sscanf returns EOF) and so ends the list.
        if (fields <= 0)
        {
            value->state = 2;
            return value;
        }
        if (keyword[0] == '}')
        {
            value->state = 3;
            return value;
        }
        if (std::strcmp(keyword, "*MESH_VERTEX") != 0)
        {
            value->state = 2;
            return value;
        }
        if (fields < 5)
        {
            kvOut.WriteStr("ASE import file read error in ")
                .WriteStr(__FILE__)
                .WriteStr(" : ")
                .WriteInt(__LINE__)
                .WriteStr("; bad vertex #")
                .WriteInt(index)
                .WriteStr("\n");
            // Coordinates read before the bad field are dropped too; storing the record keeps
            // later vertices at their array positions.
            x = y = z = 0;
        }
        value->vertices.push_back(KvAseVertex{x, y, z, index});
        if (value->vertices.size() % kProgressStep == 0)
            PrintProgress(index);
    }
    value->state = 2;
    return value;
}
