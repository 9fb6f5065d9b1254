-- The colour picker. A Colorbox's click opens this window and calls
-- StartColorPick with the box's colour; a swatch button answers with its
-- colour through UI:OnColorPick, which sets the box's value and fires its
-- OnValueChange, and closes the window.
local self = {}

local swatches = {
    bWhite = Color(1, 1, 1, 1),
    bBlack = Color(0, 0, 0, 1),
    bRed = Color(1, 0, 0, 1),
    bGreen = Color(0, 1, 0, 1),
    bBlue = Color(0, 0, 1, 1),
}

function self:StartColorPick(color)
    self.startColor = color
end

function self:PickSwatch(w)
    local color = swatches[w.name]
    if color then
        UI:OnColorPick(color)
    end
end

return self
