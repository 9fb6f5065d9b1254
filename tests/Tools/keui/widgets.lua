-- Drives widgets through keui's input stand-ins and prints what the
-- handlers saw; KeuiTest.cpp checks the lines.
local obj = {}
function obj:onPressStart(w) print("OnPressStart " .. w.type) end
function obj:onPress(w) print("OnPress " .. w.type) end
function obj:onHi(w) print("name binding " .. w.name) end

local win = keui.New(obj)
local buttons = keui.Add(win, "ButtonPanel", "buttons")
local label = keui.Add(buttons, "Label", "label")
for _, w in ipairs({label, buttons}) do
    w.onPressStart = "onPressStart"
    w.onPress = "onPress"
end
label.onPressEx = function(w, pos) print(string.format("onPressEx %s at (%g,%g)", w.name, pos.x, pos.y)) end
keui.Press(label, 3, 4)

-- The name binding runs rather than the function binding, until the
-- named function is missing.
label.onHover = "onHi"
label.onHoverEx = function(w) print("function binding " .. w.name) end
keui.Hover(label)
obj.onHi = nil
keui.Hover(nil)
keui.Hover(label)

-- Drag and drop onto a target whose OnDragOver decides.
local source = keui.Add(win, "Label", "source")
source.onDragStartEx = function() return "payload", {"a", "b"} end
local target = keui.Add(win, "Panel", "target")
keui.SetRect(target, 0, 0, 100, 40)
local accept = true
target.onDragOverEx = function(w, var, list, pos) return accept end
target.onDragEndEx = function(w, var, list, pos)
    print(string.format("drop accepted at (%g,%g) with %d items", pos.x, pos.y, #list))
end
target.onDragSessionEx = function(w, active) print("drag session " .. tostring(active)) end
print("drag", keui.Drag(source))
print("dropped", keui.Drop(target, 50, 20))
accept = false
keui.Drag(source)
print("dropped", keui.Drop(target, 50, 20))

-- Keys by their input names.
label.onKeyDownEx = function(w, key) print("key " .. key) end
keui.Focus(label)
keui.Key(label, "Return")

-- A widget that left the tree.
local held = keui.Add(win, "Label", "held")
local id = held.id
keui.Remove(held)
local ok, err = pcall(function() return held.name end)
print("destroyed", held.isDestroyed, held.id == id, ok, err)

-- Scroll bars of a panel.
local scroller = keui.Add(win, "Panel", "scroller")
keui.Scroll(scroller, true, true)
keui.Layout(scroller, 100, 50, 300, 1050)
local _, _, thumbWidth = keui.ScrollState(scroller)
print(string.format("thumb %.4f", thumbWidth))
keui.Wheel(scroller, 0, -1000, false)
keui.Animate(scroller, 1 / 60)
local _, y = keui.ScrollState(scroller)
print("first frame", y)
local frames = 1
while keui.Animate(scroller, 1 / 60) do frames = frames + 1 end
_, y = keui.ScrollState(scroller)
print("settled", y, frames)
local stepper = keui.Add(win, "Panel", "stepper")
keui.Scroll(stepper, false, true)
keui.Layout(stepper, 100, 50, 100, 500)
keui.Wheel(stepper, 0, -0.3, true)
keui.Wheel(stepper, 0, -0.3, true)
_, y = keui.ScrollState(stepper)
print("immediate", y)

-- The tree in every form.
win.onHover = "onWindowHover"
print("saved", keui.Save(win, "win.bin"), keui.Save(win, "win.json"), keui.Save(win, "win.xml"))
for _, path in ipairs({"win.bin", "win.json", "win.xml"}) do
    local again = keui.Load(path, {})
    local ext = path:match("%.(%w+)$")
    keui.Save(again, "again." .. ext)
end

-- After a reset of the Lua state no function binding is left to run.
keui.ResetLua()
keui.Hover(nil)
keui.Hover(label)
print("done")
