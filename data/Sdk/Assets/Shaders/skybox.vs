// The sky cube around the viewer: the view's rotation only, turned about y
// by the sky's angle, and at the far plane so that whatever was drawn
// before stays in front.
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewRotProjPersp;
    vec2 yRotationAngleSinCos;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(0) out vec3 f_direction;

void KEMain()
{
    float s = yRotationAngleSinCos.x;
    float c = yRotationAngleSinCos.y;
    vec3 p = v_position0;
    f_direction = vec3(c * p.x - s * p.z, p.y, s * p.x + c * p.z);
    vec4 position = h_viewRotProjPersp * vec4(p, 1.0);
    keSetPosition(position.xyww);
}
