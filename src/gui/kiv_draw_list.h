// The draw list: the flat Lua table of operation codes and operands (entry count in its field
// "n") that scripts return from callbacks.onPaint and hand to renderGCOnBitmap. The interpreter
// carries every operation out on a juce::Graphics; it keeps nothing between runs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <string>

namespace kiv {

// Operation codes of a draw list (the list's vocabulary is fixed: stored scripts use these).
enum class DrawListCode {
    kSetClip = 0,
    kNothing = 10,
    kClipToBitmapAlpha = 20,
    kCutRoundedRectangle = 30,
    kLine = 100,
    kDashedLineHorizontal = 110,
    kDashedLineVertical = 120,
    kPixel = 150,
    kRectangleOutline = 200,
    kRoundedRectangleOutline = 210,
    kArc = 220,
    kFillRectangle = 250,
    kGradientRectangle = 251,
    kFillRoundedRectangle = 260,
    kGradientRoundedRectangle = 261,
    kColourSquare = 262,
    kCheckerboard = 263,
    kPie = 270,
    kDrawBitmap = 300,
    kDrawBitmapTransformed = 301,
    kFillBitmapAlpha = 310,
    kTextBlock = 410,
    kPainter = 500,
    kPackedLine = 1100,
    kPackedFillRectangle = 1250,
    kPackedFillRoundedRectangle = 1260,
    kScaledImage = 1300,
    kFittedImage = 1305,
    kSingleLineText = 1400,
    kBoxedText = 1405,
    kShrunkBoxedText = 1410,
    kWrappedText = 1415,
    kPushClip = 2000,
    kRestoreClip = 2001,
    kIntersectClip = 2010,
    kTranslate = 2020,
};

// Entries one operation takes (its code and operands); 0 for a code the list does not know.
int DrawListOperationSize(int code);

// Renders the draw list at listIndex into g, inside a protected call: an operand error ends the
// run (what was drawn stays) and comes back as false with the message in *error; nothing is
// raised. component decides the outline method of rounded outlines (may be null). The caller
// holds the state's lock. The context is left in the state it was found in.
bool RenderDrawList(juce::Graphics& g, lua_State* L, int listIndex, juce::Component* component, std::string* error);

// As RenderDrawList for the list on the top of the stack, reporting an error as paint errors are
// (the message and a line end on stdout). For a component's paint.
void RenderGCOperations(juce::Component* component, lua_State* L, juce::Graphics& g);

// The interpreter for callers that are themselves Lua C functions behind the binding layer's
// boundary (kiv::lua::Guarded): operand errors are thrown (kiv::lua::ArgumentError or
// std::runtime_error) and become that call's Lua error.
void RenderDrawListOrThrow(juce::Graphics& g, lua_State* L, int listIndex, juce::Component* component);

// Lua C function redraw([x, y, width, height], [component]): asks for a repaint.
int LuaRedraw(lua_State* L);

}  // namespace kiv
