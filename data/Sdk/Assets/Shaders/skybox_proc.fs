// The procedural sky in one direction: single scattering of sunlight by air
// (Rayleigh, per colour channel) and haze (Mie) along a path that lengthens
// toward the horizon, the sun's disc, and a layer of clouds above.
//   uSunPos           unit vector toward the sun
//   params            cloud scale, cloud offset, cloud slope, daylight
//                     (-0.1 at night to 1.0 by day)
//   RayleighMieCoeff  Rayleigh coefficients (per metre, RGB), Mie coefficient
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 cubeFaceView;
    vec4 params;
    vec4 RayleighMieCoeff;
    vec3 uSunPos;
};

KE_LOCATION(0) in vec3 f_direction;
KE_LOCATION(0) out vec4 o_color;

const float kScaleHeight = 8000.0;
const float kPi = 3.14159265;

float Hash(vec3 p)
{
    p = fract(p * 0.3183099 + vec3(0.1, 0.2, 0.3)) * 17.0;
    return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

float Noise(vec3 p)
{
    vec3 i = floor(p);
    vec3 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(mix(Hash(i), Hash(i + vec3(1.0, 0.0, 0.0)), f.x),
                   mix(Hash(i + vec3(0.0, 1.0, 0.0)), Hash(i + vec3(1.0, 1.0, 0.0)), f.x), f.y),
               mix(mix(Hash(i + vec3(0.0, 0.0, 1.0)), Hash(i + vec3(1.0, 0.0, 1.0)), f.x),
                   mix(Hash(i + vec3(0.0, 1.0, 1.0)), Hash(i + vec3(1.0, 1.0, 1.0)), f.x), f.y),
               f.z);
}

float Clouds(vec2 p)
{
    float sum = 0.0;
    float weight = 0.5;
    for (int octave = 0; octave < 4; ++octave)
    {
        sum += weight * Noise(vec3(p, 0.5 * float(octave)));
        p *= 2.03;
        weight *= 0.5;
    }
    return sum;
}

// Relative length of the path through the air toward a direction of height y.
float AirMass(float y)
{
    return 1.0 / (max(y, 0.0) + 0.15 * exp(-8.0 * max(y, 0.0)));
}

void KEMain()
{
    vec3 d = normalize(f_direction);
    vec3 sun = normalize(uSunPos);
    float daylight = params.w;
    vec3 rayleigh = RayleighMieCoeff.xyz * kScaleHeight;
    float mie = RayleighMieCoeff.w * kScaleHeight * 0.1;
    float mu = dot(d, sun);

    float phaseRayleigh = 3.0 / (16.0 * kPi) * (1.0 + mu * mu);
    float g = 0.7;
    float phaseMie = 3.0 / (8.0 * kPi) * ((1.0 - g * g) * (1.0 + mu * mu)) /
                     ((2.0 + g * g) * pow(1.0 + g * g - 2.0 * g * mu, 1.5));

    vec3 extinction = rayleigh + vec3(mie);
    vec3 sunlight = exp(-extinction * AirMass(sun.y)) * 50.0;
    vec3 inscatter = (rayleigh * phaseRayleigh + vec3(mie * phaseMie)) / extinction *
                     (1.0 - exp(-extinction * AirMass(d.y))) * sunlight;
    float disc = smoothstep(0.9995, 0.9999, mu);
    vec3 sky = inscatter + sunlight * disc;

    if (d.y > 0.0)
    {
        vec2 onLayer = d.xz / (d.y + 0.1) * params.x * 8.0;
        float density = clamp((Clouds(onLayer) + params.y) * params.z, 0.0, 1.0) * smoothstep(0.0, 0.2, d.y);
        vec3 cloud = mix(vec3(0.35), sunlight * 0.08, 0.5 + 0.5 * max(mu, 0.0));
        sky = mix(sky, cloud, density);
    }
    else
    {
        sky = mix(sky, vec3(0.12, 0.1, 0.08) * length(sunlight) * 0.05, smoothstep(0.0, -0.1, d.y));
    }

    float light = clamp(daylight, 0.0, 1.0) * 0.97 + 0.03;
    vec3 colour = vec3(1.0) - exp(-sky * light);
    o_color = vec4(colour, 1.0);
}
