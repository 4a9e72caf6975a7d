/*
 * Turns mouse gestures on a knob into changes of a bound module word, and draws the knob from that
 * word. A press opens an undo step and starts a drag in KnobBase; value changes arrive in
 * OnKnobValueChanged, which stores them in the word, tells the linked controls and updates the
 * bubble; the release keeps or drops the step. The flag dragArmed_ ties these together, so a
 * release closes a step only if its press set one up. While no button is held, paint takes the
 * value back from the word, so changes made elsewhere show up too.
 */
#include "rack_editor/widgets/knob_widget.h"

#include <cmath>
#include <cstdio>

#include "core/undo_redo_manager.h"
#include "gui/kiv_image_factory.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/guarded_handler.h"
#include "rack_editor/widgets/panel_image.h"

namespace QuorvelanderGUI {

namespace {

constexpr double kDegreesToRadians = juce::MathConstants<double>::pi / 180.0;
// A pointer whose ends coincide is drawn this much of the radius long: a dot with rounded ends.
constexpr float kDotLength = 0.00001f;

// The counter runs from a fixed event, not from the wall clock, so only the difference of two
// calls has a meaning.
double NowSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

}  // namespace

// The context menu base is handed a reference to this object as a component; that part is already
// built because juce::Component is the first base in the class declaration.
Knob::Knob(const KnobStyle& style) : kiv::ui::SimpleComponentContextMenu(static_cast<juce::Component&>(*this)), style_(style) {
    setSize(style_.diameter, style_.diameter);
    // Without a name face_ stays a null image, which paint and AdjustBoundsImp test for.
    if (!style_.imageName.empty()) {
        face_ = kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), style_.imageName,
                                            kiv::ImageFactory::kNoIndex, {});
    }
}

// Drops the bubble while the other members and the bases still exist.
Knob::~Knob() { bubble_.reset(); }

// Calls the base SetRange directly, because the one of this class would also refresh from the
// word. The range comes before the value so that the value is set under the new limits. An empty
// word leaves the knob's value as it is.
void Knob::BindValue(const Quorvelander::ModuleWord& value, double min, double max) {
    value_ = value;
    KnobBase::SetRange(min, max);
    if (value_) SetValue(value_.Load(), false);
}

void Knob::SetRange(double min, double max) {
    KnobBase::SetRange(min, max);
    RefreshFromValue(false);
}

void Knob::SetRange(double min, double max, double defaultValue) {
    SetRange(min, max);
    SetDefaultValue(defaultValue);
}

// The list must be in place before the value is set. Unlike BindValue this passes true to
// SetValue, the argument that carries notify in RefreshFromValue.
void Knob::BindValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& values) {
    value_ = value;
    SetKnobCustomValues(std::vector<double>(values.begin(), values.end()));
    if (value_) SetValue(value_.Load(), true);
}

void Knob::BindValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& values, float defaultValue) {
    value_ = value;
    SetKnobCustomValues(std::vector<double>(values.begin(), values.end()), defaultValue);
    if (value_) SetValue(value_.Load(), true);
}

// Does not repaint; the new angles show at the next paint.
void Knob::SetAngleRange(float start, float end) {
    style_.startAngle = start;
    style_.endAngle = end;
}

// A knob has no bubble until this is called, so every use of bubble_ checks for null.
void Knob::SetupBubble(const VoltFormatter* f1, const VoltFormatter* f2, const VoltFormatter* f3) {
    bubble_ = std::make_unique<ValueBubble>();
    bubble_->SetFormatters(f1, f2, f3);
}

// The comparison is made in double: a knob value of 0.1 and a word holding 0.1f, which widens to
// about 0.1000000015, count as different.
void Knob::RefreshFromValue(bool notify) {
    if (!value_) return;
    const float value = value_.Load();
    if (static_cast<double>(value) != GetValue()) SetValue(value, notify);
}

void Knob::OnKnobValueChanged(KnobBase* knob, double value) {
    if (knob != this) return;
    // The store comes before the notice, so a linked control that reads the word on being told
    // finds the new value.
    value_.Store(static_cast<float>(value));
    SendValueChanged(false);
    if (bubble_ != nullptr) bubble_->SetValue(value, GetPosition());
}

void Knob::OnKnobDragStarted(KnobBase* knob) {
    if (knob != this) return;
    SendChangeBegins(false);
    ShowBubble();
}

void Knob::OnKnobDragEnded(KnobBase* knob) {
    if (knob != this) return;
    SendChangeEnds(false);
    HideBubble();
}

void Knob::ShowBubble() {
    if (bubble_ == nullptr) return;
    // The value is set first so that the bubble opens with the current one.
    bubble_->SetValue(GetValue(), GetPosition());
    bubble_->ShowNear(*this);
}

void Knob::HideBubble() {
    if (bubble_ != nullptr) bubble_->setVisible(false);
}

// Fires once per press, since the flag is cleared before showing. With a press at 5.00 s the
// bubble opens on the first tick later than 5.10 s.
void Knob::Tick() {
    if (!bubblePending_ || NowSeconds() - pressTime_ <= kBubbleDelaySeconds) return;
    bubblePending_ = false;
    ShowBubble();
}

void Knob::Press(const juce::MouseEvent& event) {
    juce::Component::unfocusAllComponents();
    // Odd click counts start a drag and even ones reset: in a quick triple click the first and
    // third press open a drag, the second restores the default.
    if (event.getNumberOfClicks() % 2 == 1) {
        // Lets a long drag go on when the pointer would otherwise stop at the screen edge.
        event.source.enableUnboundedMouseMovement(true);
        valueAtPress_ = GetValue();
        // The step must be open, and valueAtPress_ taken, before StartDrag, so that the whole
        // change falls inside the step and Release can compare against the value before it.
        if (GetUndoRedoManager() != nullptr) GetUndoRedoManager()->BeginFullPatchCommand(kUndoStepName);
        dragArmed_ = true;
        StartDrag(event.x, event.y);
        pressTime_ = NowSeconds();
        bubblePending_ = true;
        return;
    }
    // A double-click resets; it records a step only when the value moved. Its press opens no
    // drag: a drag after it would change the value outside any step.
    dragArmed_ = false;
    const double before = GetValue();
    // Opened ahead of the reset so that the change falls inside the step.
    UndoStep step(GetUndoRedoManager(), kUndoStepName);
    ResetToDefault();
    if (GetValue() == before) step.Cancel();
}

void Knob::Release() {
    // Cleared first, or a later tick could open the bubble after the button is up.
    bubblePending_ = false;
    HideBubble();
    EndDrag();
    // The release of a double-click stops here, because its press opened no full patch command to
    // close.
    if (!dragArmed_) return;
    dragArmed_ = false;
    Quorvelander::UndoRedoManager* undo = GetUndoRedoManager();
    if (undo == nullptr) return;
    // Compares only the two ends of the drag: going from 3 to 7 and back to 3 leaves no undo step.
    if (GetValue() == valueAtPress_) {
        undo->CancelFullPatchCommand();
    } else {
        undo->FinalizeFullPatchCommand(kUndoStepName, "");
    }
}

void Knob::mouseDown(const juce::MouseEvent& event) {
    RunGuarded("Knob::mouseDown", [&] { Press(event); });
}

void Knob::mouseDrag(const juce::MouseEvent& event) {
    RunGuarded("Knob::mouseDrag", [&] {
        // Any movement ends the wait for the bubble, as the delay is meant for a press held still.
        bubblePending_ = false;
        if (!dragArmed_) return;
        const bool fine = event.mods.isShiftDown() || event.mods.isCtrlDown();
        Drag(event.x, event.y, fine);
    });
}

void Knob::mouseUp(const juce::MouseEvent& event) {
    RunGuarded("Knob::mouseUp", [&] { Release(); });
}

void Knob::paint(juce::Graphics& g) {
    RunGuarded("Knob::paint", [&] {
        // The face shows the module's value except while the user holds the knob.
        if (!isMouseButtonDown() && value_) SetValue(value_.Load(), false);

        // Drawing is laid out in the recorded frame, not in the component's bounds, which
        // AdjustBoundsImp may have made taller.
        const juce::Rectangle<int> frame = GetRecordedFrame();
        const float diameter = static_cast<float>(style_.diameter);
        float cx = frame.getX() + frame.getWidth() / 2.0f;
        float cy = frame.getY() + frame.getHeight() / 2.0f;
        const float top = frame.getY() + (frame.getHeight() - diameter) / 2.0f;
        float left = frame.getX() + (frame.getWidth() - diameter) / 2.0f;
        // For a 60 x 40 frame at the origin and a diameter of 40, the centred face has left 10 and
        // cx 30; left-aligned they become 0 and 20. The pointer is drawn from cx, so it must move
        // with the face.
        if (leftAligned_ && cx > cy) {
            left = top;
            cx = cy;
        }

        const float outline = style_.outlineWidth;
        // The picture needs both no outline and no circle colour, the drawn circle needs both.
        // With only one of them set, just the pointer appears.
        if (face_.isValid() && outline == 0.0f && style_.circleColour == 0) {
            DrawScaledImage(g, face_, left, top, false);
        }
        if (outline > 0.0f && style_.circleColour != 0) {
            // The outline is stroked centred on the ellipse's edge, so the ellipse is inset by
            // half of it. With diameter 40 and outline 2 the ellipse is 38 wide and the stroke
            // ends exactly at 40.
            const juce::Rectangle<float> circle(left + outline / 2.0f, top + outline / 2.0f, diameter - outline,
                                                diameter - outline);
            const juce::Colour colour(style_.circleColour);
            g.setColour(colour);
            g.fillEllipse(circle);
            g.setColour(colour.darker(1.0f));
            g.drawEllipse(circle, outline);
        }

        // Zero degrees points straight up and angles grow clockwise, hence sine for x and minus
        // cosine for y. With a range of -150 to 150, position 0.5 gives 0 and an upright pointer.
        const double angle = (GetPosition() * (style_.endAngle - style_.startAngle) + style_.startAngle) * kDegreesToRadians;
        const float radius = diameter / 2.0f;
        const float outer = style_.pointerOuterRadius;
        float inner = style_.pointerInnerRadius;
        // Keeps the two ends apart, so the stroke has a length and a direction.
        if (inner == outer) inner = inner - kDotLength;
        const float s = static_cast<float>(std::sin(angle));
        const float c = static_cast<float>(std::cos(angle));
        juce::Path pointer;
        pointer.startNewSubPath(cx + radius * outer * s, cy - radius * outer * c);
        pointer.lineTo(cx + radius * inner * s, cy - radius * inner * c);
        g.setColour(juce::Colour(style_.pointerColour));
        g.strokePath(pointer, juce::PathStrokeType(style_.pointerWidth, juce::PathStrokeType::mitered,
                                                   style_.roundedPointerEnds ? juce::PathStrokeType::rounded
                                                                             : juce::PathStrokeType::butt));
    });
}

void Knob::AdjustBoundsImp() {
    if (!face_.isValid()) return;
    // A face that is too large for the component is only reported; the layout carries on.
    if (getHeight() < style_.diameter) {
        std::fputs("Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame vertically.\n", stderr);
    }
    if (getWidth() < style_.diameter) {
        std::fputs("Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame horizontally.\n", stderr);
    }
    // Compares the picture's height in logical units, not pixels. A picture 40.4 high in a
    // component of 40 has an excess of 0.4, rounded up to 1, so the height becomes 41 and nothing
    // is cut off.
    const float logicalHeight = face_.getHeight() * GetImageScaling(face_);
    const float excess = logicalHeight - static_cast<float>(getHeight());
    if (excess > 0.0f) setSize(getWidth(), getHeight() + static_cast<int>(std::ceil(excess)));
}

}  // namespace QuorvelanderGUI
