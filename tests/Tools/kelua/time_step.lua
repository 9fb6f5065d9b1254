-- Run between frames: the Time table of the frame before, and a time scale
-- for the frames after. `previous` survives from the run before.
local now = {frame = Time.frame, time = Time.time, scale = Time.timeScale}
if previous then
    print("frames", now.frame - previous.frame,
          "advanced", now.time > previous.time,
          "scale", now.scale,
          "scaled", math.abs(Time.deltaTime - Time.unscaledDeltaTime * Time.timeScale) < 1e-12)
end
previous = now
Time.timeScale = 0.25
