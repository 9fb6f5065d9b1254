// One face of the sky's cube texture: the cube seen from its centre through
// the face's view. Both back ends write the face with its first row at clip
// y = -1, so that cube sampling reads it the same way on each.
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 cubeFaceView;
    vec4 params;
    vec4 RayleighMieCoeff;
    vec3 uSunPos;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(0) out vec3 f_direction;

void KEMain()
{
    f_direction = v_position0;
    vec4 position = cubeFaceView * vec4(v_position0, 1.0);
#if defined(KE_SHADER_VK)
    gl_Position = vec4(position.x, position.y, (position.z + position.w) * 0.5, position.w);
#else
    gl_Position = position;
#endif
}
