/*
 * Binds a two-channel ladder filter core to its ports and hands groups of voices to a shared
 * processing routine. Knobs, FM input and clip LED belong to the core as a whole, while the audio
 * input and five outputs exist once per channel. FillIO declares the ports, maps the older
 * unnumbered names to channel 1, and then pairs the channels.
 */
#include "modules/filters/ladder_filter.h"

#include "modules/catalogue.h"

// Both names create the same class, so a change here affects patches that use either one.
QV_MODULE_CLASS("LadderFilter2Ch", QuorvelanderModules::LadderFilter);
QV_MODULE_CLASS("LadderFilter2ChV2", QuorvelanderModules::LadderFilter);

namespace QuorvelanderModules {

void LadderFilter::FillIO() {
    qc4::LadderFilter& ch1 = dsp_.channels[0];
    qc4::LadderFilter& ch2 = dsp_.channels[1];
    DeclareLinearCVInputWithDefault(&dsp_.cutoff, "inCutoff", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.emphasis, "inEmphasis", 0.0f, 10.75f);
    DeclareLinearCVInputWithDefault(&dsp_.drive, "inDrive", 0.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.slope, "inSlope", 0.0f, 10.0f, 0.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.fmAmount, "inFMAmount", 0.0f, 10.0f, 0.0f);
    // The gains are log2 factors: 2^-3.321928 to 2^3.321928 is x 0.1 to x 10, with 0 leaving the
    // level unchanged.
    DeclareLinearCVInputWithDefault(&dsp_.inputGain, "inInputGain", -3.321928f, 3.321928f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.outputGain, "inOutputGain", -3.321928f, 3.321928f, 0.0f);
    DeclareLed(&dsp_.clipLed, "outFilterClipLed");
    DeclareAudioInput(&ch1.in, "inAudio1");
    DeclareAudioInput(&ch2.in, "inAudio2");
    DeclareAudioInput(&dsp_.fm, "inFM");
    DeclareAudioOutput(&ch1.out24, "outFilter24_1");
    DeclareAudioOutput(&ch2.out24, "outFilter24_2");
    DeclareAudioOutput(&ch1.out18, "outFilter18_1");
    DeclareAudioOutput(&ch2.out18, "outFilter18_2");
    DeclareAudioOutput(&ch1.out12, "outFilter12_1");
    DeclareAudioOutput(&ch2.out12, "outFilter12_2");
    DeclareAudioOutput(&ch1.out6, "outFilter6_1");
    DeclareAudioOutput(&ch2.out6, "outFilter6_2");
    // The slope morph goes out under the plain audio name; the fixed slopes above carry theirs in
    // the port name.
    DeclareAudioOutput(&ch1.outMorph, "outAudio1");
    DeclareAudioOutput(&ch2.outMorph, "outAudio2");

    // Patches from the single-channel days load onto channel 1.
    DeclareRenamedIO("inAudio", "inAudio1");
    DeclareRenamedIO("outFilter24", "outFilter24_1");
    DeclareRenamedIO("outFilter18", "outFilter18_1");
    DeclareRenamedIO("outFilter12", "outFilter12_1");
    DeclareRenamedIO("outFilter6", "outFilter6_1");
    // Leads to the morph output, not to a fixed slope.
    DeclareRenamedIO("outAudio", "outAudio1");
    // One pair for the input and one for each kind of output; a new two-channel port needs its own
    // line here.
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outFilter24_1", "outFilter24_2");
    SetupMultiChannel("outFilter18_1", "outFilter18_2");
    SetupMultiChannel("outFilter12_1", "outFilter12_2");
    SetupMultiChannel("outFilter6_1", "outFilter6_2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

void LadderFilter::ProcessVoices(Quorvelander::Module* const* voices, size_t count, size_t blockSize) {
    // Passes the whole group on in one call instead of looping over Process, so each element must
    // wrap this same core type.
    ProcessDspVoices(voices, count, blockSize);
}

}  // namespace QuorvelanderModules
