-- Support script: run once by the bootstrap in every Lua state of the product.
-- It makes the "scripts" folder beside it the first place `require` looks.

local path = ...
if type(path) ~= 'string' then
  local source = debug.getinfo(1, 'S').source
  path = source:sub(1, 1) == '@' and source:sub(2) or nil
end

local folder = path and path:match('^(.*)[/\\][^/\\]*$') or '.'

-- Other scripts find their data folders from here.
SUPPORT_DIRECTORY = folder

package.path = folder .. '/scripts/?.lua;' .. package.path
