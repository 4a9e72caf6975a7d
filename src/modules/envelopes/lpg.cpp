/*
 * Binds a two-channel gate core to its ports and adjusts voice sleeping before each block. FillIO
 * names the control, ping and audio ports and then pairs the channels. Process first updates the
 * voice's time-saver record, if there is one, and then runs the core.
 */
#include "modules/envelopes/lpg.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("LPG", QuorvelanderModules::LPG);

namespace QuorvelanderModules {

void LPG::FillIO() {
    DeclarePlainCVInput(&dsp_.inCV1, "inCV1");
    DeclareLinearCVInput(&dsp_.inCV1Level, "inCV1Level", 0.0f, 10.0f);
    DeclarePlainCVInput(&dsp_.inCV2, "inCV2");
    DeclareLinearCVInput(&dsp_.inCV2Level, "inCV2Level", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inBias, "inBias", 0.0f, 10.0f);
    DeclarePlainCVInput(&dsp_.inPingTrig, "inPingTrig");
    DeclareQuadraticCVInput(&dsp_.inPingLevel, "inPingLevel", 0.0f, 10.0f);
    DeclareManualCVInput(&dsp_.inManualPingTrig, "inManualPingTrig");
    DeclareAudioInput(&dsp_.inSignal1, "inSignal1");
    DeclareAudioInput(&dsp_.inSignal2, "inSignal2");
    DeclareAudioOutput(&dsp_.outSignal1, "outSignal1");
    DeclareAudioOutput(&dsp_.outSignal2, "outSignal2");
    DeclareLed(&dsp_.outPingLed, "outPingLed");
    DeclareLed(&dsp_.outCV1Led, "outCV1Led");
    DeclareLed(&dsp_.outCV2Led, "outCV2Led");
    // Pairs are given by name here, so these calls follow the declarations that introduce the
    // names.
    SetupMultiChannel("inSignal1", "inSignal2");
    SetupMultiChannel("inCV1", "inCV2");
    SetupMultiChannel("outSignal1", "outSignal2");
}

void LPG::Process(size_t blockSize) {
    // The gate decays slowly and quietly: let the voice sleep only after a longer silence.
    if (CpuTimeSaverVoice* record = GetCpuTimeSaverVoice()) {
        // Repeated on each block, ahead of the core's work. When no record is returned, both
        // requests are skipped and the audio is still processed.
        record->RaiseThreshold(0.0001f);
        record->RaiseSilenceTime(4.0f);
    }
    dsp_.Process(blockSize);
}

}  // namespace QuorvelanderModules
