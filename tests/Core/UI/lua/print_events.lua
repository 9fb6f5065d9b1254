-- A client script that prints the input events of every frame, one line
-- each, with the key combinations pressed in the frame; it is done after
-- the first mouse button release.
local frame = 0

local function Describe(event)
    local text = event.event
    if event.key then text = text .. " key=" .. event.key end
    if event.button then text = text .. " button=" .. event.button end
    if event.pos then text = text .. " pos=" .. event.pos.x .. "," .. event.pos.y end
    return text .. " game=" .. tostring(event.gameFocused)
end

Callbacks.update = function()
    frame = frame + 1
    for _, event in ipairs(Input:GetEvents(true)) do
        print("frame " .. frame .. ": " .. Describe(event))
        if event.event == "MouseButtonUp" then Done = true end
    end
    for _, combo in ipairs(Input:KeyCombosDown()) do
        print("frame " .. frame .. ": combo " .. combo)
    end
end
print("script loaded")
