-- Small helpers the example's scripts share: clamping, the two parameter curves and the text
-- form of numbers that reads back to the same 32-bit float.
local util = {}

function util.clamp(x, low, high)
  if x ~= x then return low end
  if x < low then return low end
  if x > high then return high end
  return x
end

-- 0..1 onto low..high, in a straight line or along a logarithmic curve (low and high above 0).
function util.fromUnit(curve, low, high, n)
  n = util.clamp(n, 0, 1)
  if curve == 'log' then return low * (high / low) ^ n end
  return low + (high - low) * n
end

function util.toUnit(curve, low, high, v)
  v = util.clamp(v, low, high)
  if curve == 'log' then return math.log(v / low) / math.log(high / low) end
  return (v - low) / (high - low)
end

function util.decibelsToGain(db)
  return 10 ^ (db / 20)
end

-- Nine significant digits are enough to give a float back bit for bit.
function util.numberText(x)
  return string.format('%.9g', x)
end

function util.isFiniteNumber(x)
  return type(x) == 'number' and x == x and x ~= math.huge and x ~= -math.huge
end

-- Where the function that calls this one was called from, "file:line" (nil from a chunk that is
-- not a file): a parameter row a helper function builds keeps it as its `place`, so that what
-- the plug-in tells of the row names the line of the call that built it.
function util.callerPlace()
  local caller = debug.getinfo(3, 'Sl')
  if not caller or caller.source:sub(1, 1) ~= '@' then return nil end
  return caller.source:sub(2) .. ':' .. caller.currentline
end

return util
