#pragma once

// The process-wide table of GL entry points the OpenGL back end calls, one
// pointer per entry point named after it, in namespace ke::graphics::gl.
// Every GL call of the back end goes through it, so a test may put a
// counting function in a slot.
//
// LoadExts fills the table from the current context's proc-address lookup.
// Mesa hands out an address for any name, so an entry point is kept only
// when the context's GL version makes it core or one of its extensions
// provides it; otherwise the slot stays null. For the ten optional entry
// points the back end tests before use (the debug output, sub-image reads,
// multiview) a missing one logs the warning "Failed to load function <name>";
// the others are silent. Written at adapter start-up on the context's
// thread, before any other code reads it; no lock.

#include <GL/glcorearb.h>

namespace ke::graphics::gl
{
// Missing from the core-profile header.
typedef void(APIENTRYP PFNGLFRAMEBUFFERTEXTUREMULTISAMPLEMULTIVIEWOVRPROC)(GLenum target, GLenum attachment,
                                                                           GLuint texture, GLint level,
                                                                           GLsizei samples, GLint baseViewIndex,
                                                                           GLsizei numViews);

#define KE_GL_FUNCTION(name, type, version, extension) extern type name;
#include "Graphics/Private/GL/GLFunctionList.inc"
#undef KE_GL_FUNCTION

using ProcAddressLookup = void* (*)(const char* name, void* user);

// Every slot, through lookup(name, user) with the suffixes ARB, EXT, AMD, NV
// and IMG tried in turn after the plain name. Needs a current context.
void LoadExts(ProcAddressLookup lookup, void* user);
} // namespace ke::graphics::gl
