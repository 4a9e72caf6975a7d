// The delay, pitch, reverberator, slew, glide, hold and quantizer types save into a patch and load
// back with their knob values (the first knob of each; the sample and hold has none).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/document.h"
#include "core/kiv_llon.h"
#include "core/module.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "modules/catalogue.h"
#include "support/test_support.h"

namespace {

// Each type makes a round trip through text: one document creates the module, moves a knob and
// serializes itself, then a second document is built from that text alone and searched for the
// module. Only the text, the knob's name and its value pass between the two halves. A failed
// ASSERT leaves the whole test, so later types are then not tried.
TEST(TimePitchPatch, EachTypeSavesAndLoadsBackWithItsKnobs) {
    Quorvelander::RegisterModuleCatalogue();
    const char* const types[] = {"Delay2ChV2", "Delay2Ch", "PitchShifter2Ch", "Reverberator", "SlewLimiter",
                                 "Portamento", "SampleAndHold", "Quantizer"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        // Declared ahead of both documents, which take its address, so it is destroyed after them.
        Quorvelander::UndoRedoManager undo;
        std::string text;
        float value = 0.0f;
        std::string knob;
        {
            testsupport::StderrCapture quiet;
            Quorvelander::Document document(48000.0, "", &undo, {});
            int32_t result = 0;
            Quorvelander::Module* m = document.CreateModule(type, -1, -1, nullptr, &result);
            ASSERT_NE(m, nullptr);
            for (Quorvelander::CVInputDesc* d : m->CVInputs())
                if (d->IsBounded() && !d->HasValueList()) {
                    knob = d->name;
                    // A quarter of the way up the range: bounds of -5 and 5 give -2.5.
                    value = d->min + 0.25f * (d->max - d->min);
                    m->SetInputValue(knob, value);
                    break;
                }
            std::ostringstream out;
            ASSERT_NO_THROW(document.SerializeToLlon()->Serialize(out, false, false));
            text = out.str();
        }
        testsupport::StderrCapture quiet;
        std::unique_ptr<Quorvelander::Document> loaded;
        ASSERT_NO_THROW(loaded.reset(new Quorvelander::Document(48000.0, text, &undo, {})));
        EXPECT_FALSE(loaded->HasFatalMessage());
        bool found = false;
        for (Quorvelander::Module* m : loaded->GetSynthState().GetAllModules())
            if (m->GetTypeName() == type) {
                found = true;
                // The name stays empty when no input qualified, and then only the module's
                // presence is checked.
                if (!knob.empty()) EXPECT_FLOAT_EQ(m->GetInputValue(knob), value) << knob;
            }
        EXPECT_TRUE(found);
    }
}

}  // namespace
