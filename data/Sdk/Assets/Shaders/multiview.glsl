// The view a vertex is drawn for. With KE_USE_MULTI_VIEW (the renderer's
// MultiView flag: a VR back end drawing both eyes in one pass into layered
// targets) every vertex runs once per view and ke_ViewIndex (0 or 1) picks
// that view's matrices from the per-view arrays (h_eyeInv_, h_projPersp_).
#if defined(KE_USE_MULTI_VIEW)
#if defined(KE_SHADER_VK)
#extension GL_EXT_multiview : require
#define ke_ViewIndex int(gl_ViewIndex)
#else
#extension GL_OVR_multiview2 : require
layout(num_views = 2) in;
#define ke_ViewIndex int(gl_ViewID_OVR)
#endif
#endif
