/*
 * Makes an OpenGL context on an SDL window and wraps SDL's calls on it. Create checks the window,
 * sets the attributes, makes the context and binds it to the calling thread; each failure on the
 * way logs a line and returns null. The object holds a reference to the window, which must outlive
 * it because the destructor still asks it for its SDL handle.
 */
#include "Core/UI/GLWindowContext.h"

#include "Core/System/Log.h"
#include "Core/UI/SystemWindow.h"

#include <SDL.h>

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace ke
{
namespace
{
// The GL drivers the context loaded stay loaded for the process's life: a
// window made again reuses them, and what they keep until exit stays
// attributed to them instead of to an unloaded library.
void KeepDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            // RTLD_NOLOAD makes this load nothing new: it only finds the library already in
            // memory, and RTLD_NODELETE then pins it there, so the returned handle need not be
            // kept.
            if (name.ends_with("_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero continues the walk, so every matching library is pinned, not just the first.
            return 0;
        },
        nullptr);
}
} // namespace

// These are SDL's global settings rather than a window's own, so they affect whatever window or
// context is made next and have to be set beforehand.
void GLWindowContext::SetAttributes(const Attributes& attributes)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG |
                                                  (attributes.debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0));
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, attributes.depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, attributes.stencilBits);
}

std::unique_ptr<GLWindowContext> GLWindowContext::Create(SystemWindow& window, const Attributes& attributes)
{
    SDL_Window* sdlWindow = window.GetSDLWindow();
    if (!sdlWindow || (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL) == 0)
    {
        KE_LOG_ERROR("OpenGL window context: the window is no OpenGL window");
        return nullptr;
    }
    SetAttributes(attributes);
    SDL_GLContext context = SDL_GL_CreateContext(sdlWindow);
    if (!context)
    {
        KE_LOG_ERROR("OpenGL window context: {}", SDL_GetError());
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(sdlWindow, context) != 0)
    {
        KE_LOG_ERROR("OpenGL window context: {}", SDL_GetError());
        // No GLWindowContext owns the context yet, so it has to be deleted by hand here.
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    KeepDriversLoaded();
    int depth = 0;
    int stencil = 0;
    // Asks the current context what it was granted, which may be more than requested, so this has
    // to follow SDL_GL_MakeCurrent.
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    KE_LOG_INFO("OpenGL window context: depth {} bits, stencil {} bits", depth, stencil);
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<GLWindowContext>(new GLWindowContext(window, context));
}

GLWindowContext::~GLWindowContext()
{
    // Unbinds the context before deleting it, so the thread is not left with a deleted context as
    // its current one.
    SDL_GL_MakeCurrent(m_window.GetSDLWindow(), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
}

void* GLWindowContext::GetProcAddress(const char* name) const
{
    return SDL_GL_GetProcAddress(name);
}

bool GLWindowContext::Swap()
{
    SDL_GL_SwapWindow(m_window.GetSDLWindow());
    // SDL's swap returns no status, so the result is always true.
    return true;
}

bool GLWindowContext::SetSwapInterval(int interval)
{
    // The interval applies to the current context. A driver without adaptive sync refuses -1; no
    // other value is tried here, so the choice of a fallback is the caller's.
    if (SDL_GL_SetSwapInterval(interval) == 0)
        return true;
    KE_LOG_WARN("SDL_GL_SetSwapInterval({}) failed: {}", interval, SDL_GetError());
    return false;
}

bool GLWindowContext::GetDrawableSize(int& width, int& height) const
{
    SDL_Window* window = m_window.GetSDLWindow();
    if (!window)
        return false;
    SDL_GL_GetDrawableSize(window, &width, &height);
    // The size is in pixels, which can differ from the window's size on high-DPI displays. An area
    // of zero gives false although both outputs were written.
    return width > 0 && height > 0;
}

bool GLWindowContext::GetColorBits(int& red, int& green, int& blue, int& alpha) const
{
    // Stops at the first failed query, leaving the outputs after it untouched, so the values count
    // only when the result is true.
    return SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red) == 0 && SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue) == 0 && SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha) == 0;
}
} // namespace ke
