-- The product's modal dialogs, opened by the editor's panels through showModal(kind, options,
-- done). "TextEntry" asks for one line of text (a knob label, say): options.title, options.prompt,
-- options.initialText and options.width; done(text) is called with the accepted text, and nothing
-- is called when the user cancels.

local dialogs = {}

local DEFAULT_TITLE = 'Rename'
local MIN_WIDTH = 300

-- The product's font file of that name in the data folder, or nil when it is not there.
local function fontFile(name)
  local ok, folder = pcall(callbacks and callbacks.getDataPath or function() return nil end, 'Fonts')
  if not ok or type(folder) ~= 'string' then return nil end
  local path = folder .. '/' .. name
  -- Looked at, not opened: a FIFO there must not stop the editor.
  if not kiv.pathKind(path) then return nil end
  return path
end

local fonts = {}
-- The product's regular (or medium) font at that height; the system's sans-serif without it.
function dialogs.font(height, bold)
  local id = height .. (bold and 'b' or '')
  if fonts[id] == nil then
    local file = fontFile(bold and 'Roboto-Droid-Medium.ttf' or 'Roboto-Droid-Regular.ttf')
    local ok, made
    if file then ok, made = pcall(platformGUI.createFont, file, 0, height) end
    if not ok then ok, made = pcall(platformGUI.createFont, 1, bold and 1 or 0, height) end
    fonts[id] = ok and made or false
  end
  return fonts[id] or nil
end
local font = dialogs.font

local function text(value, fallback)
  if type(value) == 'string' then return value end
  if type(value) == 'number' then return tostring(value) end
  return fallback
end

local kinds = {}

function kinds.TextEntry(options, done)
  local title = text(options.title, '')
  local width = tonumber(options.width)
  platformGUI.showTextboxDialog {
    title = title ~= '' and title or DEFAULT_TITLE,
    label = text(options.prompt, 'Name'),
    defaultText = text(options.initialText, ''),
    width = width and width == width and math.max(MIN_WIDTH, width) or nil,
    labelFont = font(13, false),
    textFont = font(13, false),
    buttonFont = font(12, true),
    callback = function(entered)
      if done then done(entered) end
    end,
  }
end

-- Opens the dialog of that kind; an unknown kind is an error of the caller.
function dialogs.showModal(kind, options, done)
  local open = kinds[kind]
  if not open then error("quorvelanderDialogs.showModal: unknown dialog kind '" .. tostring(kind) .. "'", 2) end
  if done ~= nil and type(done) ~= 'function' and not (type(done) == 'userdata' or type(done) == 'table') then
    error('quorvelanderDialogs.showModal: the completion is not callable', 2)
  end
  open(type(options) == 'table' and options or {}, done)
end

return dialogs
