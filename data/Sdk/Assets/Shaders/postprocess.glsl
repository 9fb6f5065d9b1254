// The view coordinates of the post-process chain and where they lie in the
// targets the chain reads. A full-screen pass's f_texCoord is the view
// coordinate: (0, 0) at the view's bottom-left, (1, 1) at its top-right.
// Every target a view was drawn into (the main target, the effects' own
// targets and their copies) holds the view as keSetPosition rasterises it:
// bottom row first on OpenGL, but top row first on Vulkan, whose clip-space
// y keSetPosition turns over. ViewToTarget gives the texture coordinate of a
// view coordinate in such a target; uploaded textures (the noise) are read
// by the view coordinate itself.
#if defined(KE_SHADER_VK)
vec2 ViewToTarget(vec2 view)
{
    return vec2(view.x, 1.0 - view.y);
}
#else
vec2 ViewToTarget(vec2 view)
{
    return keTexCoord2D(view);
}
#endif
