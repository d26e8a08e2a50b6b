-- Editor of the example instrument: a title and one knob per parameter, drawn with graphics
-- command lists. Drag a knob up or down (the pointer is hidden and comes back where the drag
-- began), turn the wheel over it, or double-click it for its default.
local info = require 'app_info'
local params = require 'kestrelmoor_params'

local kKnobSize = 84
local kKnobGap = 40
local kKnobTop = 70
-- Knob travel: seven o'clock to five o'clock, clockwise from twelve.
local kArcFrom, kArcTo = -2.35, 2.35
local kDragPixels = 200
local kWheelStep = 1 / 2000
local kSyncSeconds = 1 / 30

local titleFont = platformGUI.createFont(1, 1, 22)
local labelFont = platformGUI.createFont(1, 0, 14)
local valueFont = platformGUI.createFont(3, 0, 12)

local values, knobs, shownValues = {}, {}, {}
local dragging, dragValue, dragStartY

local function clamp(v) return math.max(0, math.min(1, v)) end

local function toPlain(p, v)
  if p.curve == 'log' then return p.min * (p.max / p.min) ^ v end
  return p.min + (p.max - p.min) * v
end

local function toNormal(p, plain)
  if p.curve == 'log' then return math.log(plain / p.min) / math.log(p.max / p.min) end
  return (plain - p.min) / (p.max - p.min)
end

local function layout(width)
  local total = #params * kKnobSize + (#params - 1) * kKnobGap
  local x = math.floor((width - total) / 2)
  for i, p in ipairs(params) do
    knobs[i] = { x = x, y = kKnobTop, size = kKnobSize }
    values[i] = values[i] or clamp(toNormal(p, p.default))
    x = x + kKnobSize + kKnobGap
  end
end

local function knobAt(x, y)
  for i, k in ipairs(knobs) do
    if x >= k.x and x < k.x + k.size and y >= k.y and y < k.y + k.size then return i end
  end
end

local function setValue(i, v)
  values[i] = clamp(v)
  -- The controller holds each parameter in its own units.
  if controller then controller.setParameter(i, toPlain(params[i], values[i])) end
  local k = knobs[i]
  platformGUI.redraw(k.x - 20, k.y, k.size + 40, k.size + 50)
end

local function knobOperations(list, i)
  local k, p, v = knobs[i], params[i], values[i]
  local at = kArcFrom + (kArcTo - kArcFrom) * v
  local cx, cy, r = k.x + k.size / 2, k.y + k.size / 2, k.size / 2 - 10
  local n = #list
  list[n + 1] = {270, k.x + 6, k.y + 6, k.size - 12, k.size - 12, 34, 38, 46, 255, 0, 6.2831853}
  list[n + 2] = {220, k.x, k.y, k.size, k.size, 70, 76, 88, 255, kArcFrom, kArcTo, 5}
  list[n + 3] = {500, k.x, k.y, k.size, k.size, 232, 168, 56, 255, 5, kArcFrom, at}
  list[n + 4] = {100, cx + r * 0.35 * math.sin(at), cy - r * 0.35 * math.cos(at),
                 cx + r * math.sin(at), cy - r * math.cos(at), 236, 236, 236, 255, 2}
  list[n + 5] = {410, k.x - 20, k.y + k.size + 6, k.size + 40, 200, 204, 212, 255, p.vstName or p.name, 2,
                 labelFont, 0, 0, 1, 'label' .. i}
  -- The value's text image is rendered again only when its text changed.
  local text = string.format('%.' .. p.digits .. 'f %s', toPlain(p, v), p.unit)
  list[n + 6] = {410, k.x - 20, k.y + k.size + 24, k.size + 40, 150, 156, 168, 255, text, 2,
                 valueFont, 0, 0, 1, 'value' .. i, text ~= shownValues[i]}
  shownValues[i] = text
end

callbacks = {}

function callbacks.getDefaultWindowSize() return info.defaultViewWidth, info.defaultViewHeight end

function callbacks.windowSizeChanged(width) layout(width) end

function callbacks.initParameters()
  if not controller then return end
  for i, p in ipairs(params) do values[i] = clamp(toNormal(p, controller.getParameter(i))) end
end

function callbacks.parameterChanged(i, value)
  if values[i] and i ~= dragging then
    values[i] = clamp(toNormal(params[i], value))
    platformGUI.redraw()
  end
end

function callbacks.onPaint()
  local width, height = platformGUI.getWindowSize()
  local list = {
    {251, 0, 0, width, height, 46, 50, 60, 255, 20, 22, 28, 255},
    {100, 16, 48, 16 + width - 32, 48, 70, 76, 88, 255, 1},
    {410, 0, 14, width, 236, 236, 240, 255, info.name, 2, titleFont, 0, 0, 1, 'title'},
  }
  for i in ipairs(knobs) do knobOperations(list, i) end
  return list
end

function callbacks.onMouseDown(x, y, button, clicks)
  local i = knobAt(x, y)
  if not i or button ~= 1 then return end
  if clicks == 2 then
    setValue(i, toNormal(params[i], params[i].default))
    return
  end
  dragging, dragValue, dragStartY = i, values[i], y
  if controller then controller.beginParameterChange(i) end
  platformGUI.enableUnboundedMouseDrag()
end

function callbacks.onMouseDrag(x, y, shift)
  if not dragging then return end
  local pixels = shift and kDragPixels * 8 or kDragPixels
  setValue(dragging, dragValue + (dragStartY - y) / pixels)
end

function callbacks.onMouseUp()
  if dragging and controller then controller.endParameterChange(dragging) end
  dragging = nil
end

function callbacks.onMouseMove(x, y)
  platformGUI.setMouseCursor(knobAt(x, y) and 'updown' or 'normal')
end

function callbacks.onMouseWheel(x, y, dx, dy)
  local i = knobAt(x, y)
  if i then setValue(i, values[i] + dy * kWheelStep) end
end

function callbacks.onTimer()
  if controller then
    controller.syncParameters()
    controller.checkForIncomingMessages()
  end
end

layout(info.defaultViewWidth)
platformGUI.setTimerInterval(kSyncSeconds)

return true
