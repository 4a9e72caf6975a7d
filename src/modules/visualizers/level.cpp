/*
 * Ties the DSP object's members to named module I/O in FillIO; the processing is left to the
 * wrapped object, registered here as "Level".
 */
#include "modules/visualizers/level.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void Level::FillIO() {
    DeclareAudioInput(&dsp_.inSignal, "inSignal");
    DeclareCVOutput(&dsp_.outLevel, "outLevel");
    DeclareSwitchCVInput(&dsp_.inMode, "inMode");
    DeclareLed(&dsp_.outBipolarLed, "outBipolarLed");
    DeclareLed(&dsp_.outUnipolarLed, "outUnipolarLed");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("Level", QuorvelanderModules::Level);
