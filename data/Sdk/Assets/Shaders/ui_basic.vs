// The UI's quads in window pixels (y down): the position through the
// orthographic projection of the view, the rest handed on as it comes.
// Colours, the parameter words P0 to P4 and the corner codes arrive as
// normalised bytes.
KE_BINDING(0) uniform mat
{
    mat4 h_projOrtho;
    vec4 uiClipData[21];
};

KE_LOCATION(0) in vec2 v_position0;
KE_LOCATION(1) in vec2 v_texCoord0;
KE_LOCATION(2) in vec4 v_color0;
KE_LOCATION(3) in vec4 v_color1;
KE_LOCATION(4) in vec4 v_data0;
KE_LOCATION(5) in vec4 v_data1;
KE_LOCATION(6) in vec4 v_data2;
KE_LOCATION(7) in vec4 v_data3;
KE_LOCATION(8) in vec4 v_data4;

KE_LOCATION(0) out vec2 f_texCoord;
KE_LOCATION(1) out vec4 f_color;
KE_LOCATION(2) out vec2 f_position;
KE_LOCATION(3) out vec4 f_edge;
KE_LOCATION(4) out vec4 f_shape;
KE_LOCATION(5) out vec4 f_reveal;
KE_LOCATION(6) out vec4 f_warp;
KE_LOCATION(7) out vec2 f_corner;
KE_LOCATION(8) out vec4 f_pattern;

void KEMain()
{
    f_texCoord = v_texCoord0;
    f_color = v_color0;
    f_position = v_position0;
    f_edge = v_color1;
    f_shape = v_data0;
    f_reveal = v_data1;
    f_warp = v_data2;
    // The corner code's two bytes: 0 or 1 along x and y of the quad.
    f_corner = v_data3.xy;
    f_pattern = v_data4;
    keSetPosition(h_projOrtho * vec4(v_position0, 0.0, 1.0));
}
