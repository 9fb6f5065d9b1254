/*
 * Defines the GL function pointers and fills them in two passes over one table. The first pass
 * loads the entry points of GL 1.1 and below plus glGetStringi, which are then called to read the
 * context's version and extension list. The second pass uses those two answers to fill or clear
 * every remaining slot.
 */
#include "Graphics/Private/GL/GLFunctions.h"

#include "Core/System/Log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

namespace ke::graphics::gl
{
#define KE_GL_FUNCTION(name, type, version, extension) type name = nullptr;
#include "Graphics/Private/GL/GLFunctionList.inc"
#undef KE_GL_FUNCTION

namespace
{
struct Entry
{
    const char* name;
    void** slot;
    int version; // major x 10 + minor
    const char* extension;
};

#define KE_GL_FUNCTION(name, type, version, extension) {#name, reinterpret_cast<void**>(&name), version, extension},
// The list that defines the pointers above is expanded again here, so a new entry in it gets both
// its variable and its row.
const Entry kEntries[] = {
#include "Graphics/Private/GL/GLFunctionList.inc"
};
#undef KE_GL_FUNCTION

const char* const kReported[] = {
    "glGetTextureSubImage",    "glGetCompressedTextureSubImage", "glFramebufferTextureMultiviewOVR",
    "glFramebufferTextureMultisampleMultiviewOVR", "glDebugMessageCallback", "glDebugMessageInsert",
    "glDebugMessageControl",   "glPushDebugGroup",               "glPopDebugGroup",
    "glObjectLabel",
};

// Returns the first non-null address, so the plain name wins over the ARB spelling and that one
// over EXT; null when all six spellings fail.
void* Lookup(ProcAddressLookup lookup, void* user, const char* name)
{
    if (void* address = lookup(name, user))
        return address;
    for (const char* suffix : {"ARB", "EXT", "AMD", "NV", "IMG"})
    {
        std::string suffixed(name);
        suffixed.append(suffix);
        if (void* address = lookup(suffixed.c_str(), user))
            return address;
    }
    return nullptr;
}

bool IsReported(const char* name)
{
    for (const char* reported : kReported)
        if (std::strcmp(reported, name) == 0)
            return true;
    return false;
}
} // namespace

void LoadExts(ProcAddressLookup lookup, void* user)
{
    // The version and the extension list decide which addresses are real.
    for (const Entry& entry : kEntries)
        if (entry.version <= 11 || std::strcmp(entry.name, "glGetStringi") == 0)
            *entry.slot = Lookup(lookup, user, entry.name);

    // Stays 0 when the version string is missing or unreadable; the second pass then goes by
    // extensions alone.
    int version = 0;
    std::unordered_set<std::string> extensions;
    if (glGetString)
    {
        const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        int major = 0;
        int minor = 0;
        if (text && std::strncmp(text, "OpenGL ES ", 10) == 0)
            text += 10;
        // "4.6.0" gives 46; "OpenGL ES 3.2", its prefix skipped, gives 32.
        if (text && std::sscanf(text, "%d.%d", &major, &minor) == 2)
            version = major * 10 + minor;
    }
    if (glGetIntegerv && glGetStringi)
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
                extensions.insert(reinterpret_cast<const char*>(name));
    }

    for (const Entry& entry : kEntries)
    {
        if (entry.version <= 11 || std::strcmp(entry.name, "glGetStringi") == 0)
            continue;
        // On a 3.3 context an entry with version 43 is looked up only if its extension is listed.
        // Otherwise its slot is set to null, which also clears what an earlier load left there.
        const bool provided = entry.version <= version || (entry.extension && extensions.count(entry.extension));
        *entry.slot = provided ? Lookup(lookup, user, entry.name) : nullptr;
        if (!*entry.slot && IsReported(entry.name))
            KE_LOG_WARN("Failed to load function {}", entry.name);
    }
}
} // namespace ke::graphics::gl
