-- Conversion between a host's normalized 0..1 and each parameter's own value, run in the plug-in's
-- two conversion states: fromNormal for host automation, toNormal for what the host reads back.
local util = require 'util'

callbacks = callbacks or {}
local rows

function callbacks.initializeParameterConverter()
  local appInfo = require 'app_info'
  rows = require(appInfo.lowerCaseUnqualifiedName .. '_params')
end

function callbacks.fromNormal(index, normalized)
  local row = rows and rows[index]
  if not row then return 0 end
  return util.fromUnit(row.curve, row.min, row.max, normalized)
end

function callbacks.toNormal(index, value)
  local row = rows and rows[index]
  if not row then return 0 end
  return util.toUnit(row.curve, row.min, row.max, value)
end

return callbacks
