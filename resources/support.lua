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

-- The product's modules are found by a searcher of ours that joins the folder and the module's
-- name as plain text. package.path cannot hold every folder: there ';' separates the templates
-- and '?' stands for the module's name, and the product may be installed in a folder whose name
-- holds either.
local scripts = folder .. '/scripts/'
local function productSearcher(name)
  local file = scripts .. name:gsub('%.', '/') .. '.lua'
  local f = io.open(file, 'rb')
  if not f then return "\n\tno file '" .. file .. "'" end
  local text, err = f:read('*a')
  f:close()
  -- Named as Lua's own file loader names it, so messages and tracebacks give the file.
  local chunk
  if text then chunk, err = loadstring(text, '@' .. file) end
  if not chunk then
    error("error loading module '" .. name .. "' from file '" .. file .. "':\n\t" .. tostring(err), 0)
  end
  return chunk
end
table.insert(package.loaders, 2, productSearcher)
