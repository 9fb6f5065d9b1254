-- Drives windows through the UI manager's own input routing and prints
-- what their handlers saw; KeuiTest.cpp checks the lines.
local trace = {}
local obj = {}
local function traced(widget, label)
    for _, event in ipairs({"OnFocus", "OnFocusEnd", "OnPressStart", "OnPress", "OnPressCancel"}) do
        local name = label .. "." .. event
        obj[name] = function() trace[#trace + 1] = name end
        widget["on" .. event:sub(3)] = name
    end
end
local function centre(widget)
    local x0, y0, x1, y1 = keui.Rect(widget)
    return (x0 + x1) / 2, (y0 + y1) / 2
end
local function flush(title)
    print(title .. ": " .. table.concat(trace, " "))
    trace = {}
end
local function click(x, y)
    keui.Event{type = "down", x = x, y = y}
    keui.Event{type = "up", x = x, y = y}
end

keui.Frame(800, 600)
keui.SetInputActive(true)
local A = keui.Open(obj, 10, 10, 300, 200)
local B = keui.Open(obj, 400, 10, 300, 200)
local a = keui.Add(A, "Panel", "a")
local b = keui.Add(B, "Panel", "b")
traced(A, "A")
traced(B, "B")
traced(a, "a")
traced(b, "b")
keui.Frame(800, 600)
local ax, ay = centre(a)
local bx, by = centre(b)

click(ax, ay)
trace = {}
click(bx, by)
flush("click in B")
print("focused", keui.Focused().name)

keui.Event{type = "down", x = ax, y = ay}
keui.Event{type = "motion", x = bx, y = by}
keui.Event{type = "up", x = bx, y = by}
flush("press on a, release on b")

print("empty space consumed", keui.Event{type = "down", x = 790, y = 590}, tostring(keui.Focused()))
keui.Event{type = "up", x = 790, y = 590}

-- A left-edge resize past the minimum keeps the right edge.
local C = keui.Open(obj, 100, 300, 200, 150)
keui.Frame(800, 600)
local x0, y0, x1, y1 = keui.Rect(C)
local edgeY = (y0 + y1) / 2
keui.Event{type = "motion", x = x0, y = edgeY}
keui.Event{type = "down", x = x0, y = edgeY}
keui.Event{type = "motion", x = x1 - 10, y = edgeY}
keui.Event{type = "up", x = x1 - 10, y = edgeY}
keui.Frame(800, 600)
local nx0, _, nx1 = keui.Rect(C)
-- The window was 200 units wide.
local pixelsPerUnit = (x1 - x0) / 200
print("resized", nx1 == x1, string.format("%.1f", (nx1 - nx0) / pixelsPerUnit))
print("done")
