// A patch of modules made by type name on a synth state (44.1 kHz, 22-sample blocks) that is not
// running, so edits apply at once.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

namespace testsupport {

struct CataloguePatch : ::testing::Test {
    static void SetUpTestSuite() { Quorvelander::RegisterModuleCatalogue(); }

    Quorvelander::SynthState* state = new Quorvelander::SynthState(44100.0f, 22, false);
    std::vector<Quorvelander::Module*> modules;

    ~CataloguePatch() override {
        for (Quorvelander::Module* m : modules) m->Release();
        state->Release();
    }
    Quorvelander::Module* Create(const std::string& type) {
        Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(m, nullptr) << type;
        if (m) modules.push_back(m);
        return m;
    }
    void Run(size_t blocks) {
        for (size_t b = 0; b < blocks; ++b) state->ProcessBlock();
    }
};

}  // namespace testsupport
