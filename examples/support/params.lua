-- Display texts of parameter values for hosts and editors: the value with its digits and unit,
-- cut to the room the caller gives. formatAscii keeps to ASCII for hosts' fonts.
local util = require 'util'

local params = {}
-- The editor's font has a true minus sign; hosts get the hyphen.
local minusSign = '-'

function params.useRobotoFormatting()
  minusSign = '\226\136\146'
end

local function numberText(row, value, negative)
  local text = string.format('%.' .. (row.digits or 0) .. 'f', math.abs(value))
  if value < 0 and tonumber(text) ~= 0 then text = negative .. text end
  return text
end

local function format(row, value, room, negative)
  if type(row) ~= 'table' or not util.isFiniteNumber(value) then return '' end
  if row.labels then return row.labels[math.floor(value)] or '' end
  local text = numberText(row, value, negative)
  if row.unit and row.unit ~= '' and #text + 1 + #row.unit <= room then
    text = text .. ' ' .. row.unit
  end
  return text:sub(1, room)
end

function params.formatAscii(row, value, room)
  return format(row, value, room or 8, '-')
end

function params.format(row, value, room)
  return format(row, value, room or 16, minusSign)
end

return params
