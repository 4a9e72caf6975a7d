// QuorvelanderGUI::Jack: the invisible round mouse target of a cable socket on a panel. The socket
// is part of the panel's background and the cables are painted by the connection handler; the jack
// turns clicks into cable actions and says where its centre is.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/widgets/command_tray.h"

namespace QuorvelanderGUI {

class Jack : public juce::Component, public ConnectionHandler::IOControl, public CommandTray::ProtectedComponent {
public:
    /** A diameter x diameter jack, unlinked, without rules. */
    explicit Jack(int diameter);
    ~Jack() override;

    /** Right button: the jack menu; single click: pulls a cable; double click: removes the
        jack's cables, or quick-connects a free jack. Never lets an exception out. */
    void mouseDown(const juce::MouseEvent& event) override;
    /** (diameter / 2, diameter / 2), whatever the component's current size. */
    juce::Point<float> GetJackCentre() override;
    /** The diameter given at construction. */
    int GetDiameter() const { return diameter_; }

private:
    // After an exception: a pull that began ends, so that no undo step stays open.
    void DropHalfStartedPull();

    int diameter_;
};

}  // namespace QuorvelanderGUI
