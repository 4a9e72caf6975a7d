/*
 * Gives the preprocessor's raw input and its cleaned output the names that cables refer to.
 */
#include "modules/midi/mpe_preprocessor.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void QuorvelanderMpePreprocessor::FillIO() {
    DeclareMidiInput(&dsp_.in, "inMidi");
    DeclareMidiOutput(&dsp_.out, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("QuorvelanderMpePreprocessor", QuorvelanderModules::QuorvelanderMpePreprocessor);
