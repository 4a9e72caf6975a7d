-- The editor window's script, loaded once per window by "require 'app'". It lays out a title
-- bar with the product's and the patch's names and the patch's load messages, drawn through
-- draw lists; the rack view joins it later.

callbacks = callbacks or {}

local app = {}

local PRODUCT_NAME = 'Quorvelander DT-5'
local TITLE_HEIGHT = 44
local MARGIN = 14
local FIRST_USER_WARNING, LAST_USER_WARNING = 4, 8

-- Colours of the product's look (0xRRGGBBAA), with fall-backs while `look` is missing.
local function colour(name, fallback)
  return (look and look.colors and look.colors[name]) or fallback
end

local COLOURS = {
  background = colour('darkTreeViewBackground', 0x3F4141FF),
  title = colour('rackScrollbarBackground', 0x2D2D2DFF),
  accent = colour('darkSelection', 0x3D78ACFF),
  text = colour('darkTreeViewText', 0xDFDFDFFF),
  strongText = colour('darkTreeViewSelectedText', 0xFFFFFFFF),
  warning = 0xE0A040FF,
}

local width, height = 800, 520

-- Fonts come from the font factory's folder; the default sans-serif when a file is missing.
local fonts = {}
local function font(key, size)
  local id = key .. size
  if fonts[id] == nil then
    local file = look and look.fonts and look.fonts[key]
    local ok, made = pcall(platformGUI.createFont, file, 0, size)
    fonts[id] = ok and made or false
  end
  return fonts[id] or nil
end

-- What the window shows; a change asks for a repaint, nothing else does.
local shown = { patchName = 'Untitled patch', messages = {} }

local function patchMessages()
  local list = {}
  local ok, messages = pcall(callbacks.getPatchMessages or function() return {} end)
  if ok and type(messages) == 'table' then
    for _, m in ipairs(messages) do
      if m.kind >= FIRST_USER_WARNING and m.kind <= LAST_USER_WARNING then list[#list + 1] = m.text end
    end
  end
  return list
end

local function sameList(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do if a[i] ~= b[i] then return false end end
  return true
end

function app.setPatchName(name)
  if name ~= shown.patchName then
    shown.patchName = name
    platformGUI.redraw()
  end
end

local list = {}

local function add(...)
  local n = list.n
  for i = 1, select('#', ...) do
    n = n + 1
    list[n] = select(i, ...)
  end
  list.n = n
end

-- Texts are drawn only with a font; the boxes and colours stand on their own.
local function text(x, y, w, h, s, rgba, f, justification)
  if f then add(1405, x, y, w, h, s, rgba, f, justification or 'left') end
end

function callbacks.onPaint(x, y, w, h)
  for i = 1, (list.n or 0) do list[i] = nil end
  list.n = 0
  add(1250, 0, 0, width, height, COLOURS.background)
  add(1250, 0, 0, width, TITLE_HEIGHT, COLOURS.title)
  add(1250, 0, TITLE_HEIGHT - 2, width, 2, COLOURS.accent)
  text(MARGIN, 0, width / 2, TITLE_HEIGHT, PRODUCT_NAME, COLOURS.strongText, font('treeViewSection', 20))
  text(width / 2, 0, width / 2 - MARGIN, TITLE_HEIGHT, shown.patchName, COLOURS.text,
       font('treeViewItem', 16), 'right')
  local top = TITLE_HEIGHT + MARGIN
  for i, message in ipairs(shown.messages) do
    add(1260, MARGIN, top, width - 2 * MARGIN, 24, COLOURS.title, 4)
    add(1250, MARGIN, top, 4, 24, COLOURS.warning)
    text(MARGIN + 12, top, width - 2 * MARGIN - 16, 24, message, COLOURS.text, font('textEditor', 14))
    top = top + 30
    if i >= 8 then break end
  end
  return list
end

function callbacks.windowSizeChanged(w, h)
  width, height = w, h
end

-- The load messages change only when a patch is loaded; a look at them 30 times a second is
-- cheap and repaints only when they did change.
function callbacks.onTimer()
  local messages = patchMessages()
  if not sameList(messages, shown.messages) then
    shown.messages = messages
    platformGUI.redraw()
  end
end

shown.messages = patchMessages()

return app
