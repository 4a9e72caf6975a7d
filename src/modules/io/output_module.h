// The Output module: where the patch hands its voices to the fixed output chain.
#pragma once

#include "core/io_module_interfaces.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "quillcore4/io/qc4_stereo_audio_out.h"

namespace QuorvelanderModules {

// Host parameters are linked to these inputs in this order.
inline const std::vector<std::string>& OutputModuleSynthAutomationList() {
    static const std::vector<std::string> list{
        "inChannelGain1", "inChannelPan1", "inChannelGain2", "inChannelPan2", "inChannelGain3",
        "inChannelPan3",  "inChannelGain4", "inChannelPan4", "inGain",        "inLimiterPassthrough"};
    return list;
}

inline const std::vector<std::string>& OutputModuleEffectAutomationList() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l = OutputModuleSynthAutomationList();
        l.push_back("inDryWetPassthrough");
        l.push_back("inDryWetCurvePassthrough");
        return l;
    }();
    return list;
}

class StereoAudioOutWithMixer : public Quorvelander::ModuleWrapper<qc4::StereoAudioOutWithMixer<4>>,
                                public Quorvelander::FormerEffectAmountsSource {
public:
    static constexpr float kPlus3dB = 1.4125376f;

    explicit StereoAudioOutWithMixer(Quorvelander::SynthState* state) : ModuleWrapper(state) {
        // Patches start with the output limiter on.
        dsp_.stage.limiterSwitch.value = 10.0f;
        dsp_.stage.limiterSwitch.lastValue = 10.0f;
    }

    void FillIO() override {
        qc4::StereoAudioOut& st = dsp_.stage;
        DeclareQuadraticCVInputWithDefaultArray(dsp_.gains, "inChannelGain", 0.0f, 20.0f, 5.0f);
        DeclareIOArray(dsp_.pans, "inChannelPan", [this](qc4::InputVar* v, const char* n) {
            DeclareSCurveCVInputWithDefault(v, n, -5.0f, 5.0f, 0.0f);
        });
        DeclareQuadraticCVInputWithDefault(&masterGain_, "inGain", 0.0f, 20.0f, 5.0f);
        DeclareCVOutput(&masterGainValue_, "outGainPassthrough");
        DeclareSwitchCVInput(&st.limiterSwitch, "inLimiterPassthrough");
        DeclareCVOutput(&st.limiterValue, "outLimiterPassthrough");
        DeclareLed(&st.limiterLed, "outLimiterPassthroughLed");
        DeclareSCurveCVInputWithDefault(&st.dryWet, "inDryWetPassthrough", 0.0f, 10.0f, 5.0f);
        DeclareCVOutput(&st.dryWetValue, "outDryWetPassthrough");
        DeclareListCVInput(&st.curve, "inDryWetCurvePassthrough", {0.0f, 1.0f, 2.0f});
        DeclareCVOutput(&st.curveValue, "outDryWetCurvePassthrough");
        DeclareLedArray(st.curveLeds, "outDryWetCurveLed");
        DeclareAudioInputArray(dsp_.inputs, "inAudio");
        DeclareAudioOutput(&st.outLeft, "outAudioLeft");
        DeclareAudioOutput(&st.outRight, "outAudioRight");

        // Older patches had a plain stereo output.
        DeclareRenamedIO("inAudioLeft", "inAudio1");
        DeclareRenamedIO("inAudioRight", "inAudio2");
        const Quorvelander::SynthState* state = GetSynthState();
        SetAutomationList(state && state->IsEffectTopology() ? &OutputModuleEffectAutomationList()
                                                             : &OutputModuleSynthAutomationList());
        SetupMultiChannelArray(dsp_.inputs);
        for (int c = 1; c <= 4; ++c) SetIsStereoFriendly(("inAudio" + std::to_string(c)).c_str());
        // The passthrough shows the master gain input itself; it is refreshed every block.
        masterGainValue_.Set(masterGain_.Peek());
    }

    void Process(size_t n) override {
        dsp_.Process(n);
        masterGainValue_.Set(masterGain_.Read());
    }

    // Voice 0 keeps feeding the master controls to the output chain while its audio is silent;
    // the other voices' asleep step does nothing, so the engine may leave them out.
    void ProcessAsleep(size_t n) override {
        if (GetVoiceIndex() != 0) return MarkAsleepStepIdle();
        Process(n);
        for (qc4::OutputBuffer* out : {&dsp_.stage.outLeft, &dsp_.stage.outRight}) {
            qc4::OutputBuffer* b = out->Last();
            for (float& s : b->samples) s = 0.0f;
            b->knownZeroFrames = qc4::kMaxBlockSize;
        }
    }

    void SetCpuSaverVoice(CpuTimeSaverVoice* record) override {
        if (!record) return;
        record->WatchOutput(&dsp_.stage.outLeft);
        record->WatchOutput(&dsp_.stage.outRight);
    }

    UserValues ConvertUserValues(const UserValues& old) override {
        UserValues r = old;
        if (r.typeVersion <= 2) {
            auto delay = r.cvInputs.find("inEffectAmount1");
            auto reverb = r.cvInputs.find("inEffectAmount2");
            if (delay != r.cvInputs.end() && reverb != r.cvInputs.end() && !delay->second.empty() &&
                !reverb->second.empty()) {
                oldDelayAmount_ = delay->second[0];
                oldReverbAmount_ = reverb->second[0];
                hasOldEffectAmounts_ = true;
            }
            for (const char* name : {"inEffectAmount1", "inEffectAmount2", "inEffectAmount3", "inEffectAmount4"})
                r.cvInputs.erase(name);
        }
        r.typeVersion = GetTypeVersion();
        return r;
    }

    // Version 1 had two inputs "inAudioLeft" and "inAudioRight", now channels 1 and 2. A single
    // cable moves to channel 1 with +3 dB, which makes up for the centre pan; two cables are panned apart.
    void UpgradeAfterLoad(Quorvelander::SynthState* state, uint32_t loadedTypeVersion) override {
        if (loadedTypeVersion >= 2) return;
        if (!state) state = GetSynthState();
        if (!state) return;
        const bool first = state->IsConnected(this, "inAudio1");
        const bool second = state->IsConnected(this, "inAudio2");
        if (!first && !second) return;

        if (first && !second) {
            ScaleKnob("inChannelGain1", kPlus3dB);
            return;
        }
        const Quorvelander::ConnectionRecord two = state->GetIncomingConnection(this, "inAudio2");
        if (!first) {
            state->Disconnect(two.producer, two.output, this, "inAudio2", two.modulationIndex);
            state->Connect(two.producer, two.output, this, "inAudio1", two.modulationIndex);
            // The cable keeps the attenuation it had; channel 1's own was unused until now.
            Quorvelander::AudioInputDesc* from = FindAudioInput("inAudio2");
            Quorvelander::AudioInputDesc* to = FindAudioInput("inAudio1");
            if (from && to) to->SetGain(from->GetGain());
            ScaleKnob("inChannelGain1", kPlus3dB);
            return;
        }
        const Quorvelander::ConnectionRecord one = state->GetIncomingConnection(this, "inAudio1");
        if (one.producer == two.producer && one.output == two.output) {
            state->Disconnect(two.producer, two.output, this, "inAudio2", two.modulationIndex);
            ScaleKnob("inChannelGain1", kPlus3dB);
            return;
        }
        SetKnob("inChannelPan1", -5.0f);
        SetKnob("inChannelPan2", 5.0f);
    }

    // Effect amounts found in a version-2 record, for the document to move to the effect panel.
    bool HasOldEffectAmounts() const { return hasOldEffectAmounts_; }
    float OldDelayAmount() const { return oldDelayAmount_; }
    float OldReverbAmount() const { return oldReverbAmount_; }
    bool GetFormerEffectAmounts(float* delay, float* reverb) const override {
        if (!hasOldEffectAmounts_) return false;
        *delay = oldDelayAmount_;
        *reverb = oldReverbAmount_;
        return true;
    }

    qc4::InputVar& MasterGain() { return masterGain_; }

private:
    Quorvelander::CVInputDesc* KnobOrReport(const char* name) {
        Quorvelander::CVInputDesc* v = FindCVInput(name);
        if (!v)
            std::fprintf(stderr,
                         "Error in StereoAudioOutWithMixer::SetupUpgradedModuleAfterConnections: can't find %s.\n",
                         name);
        return v;
    }
    void ScaleKnob(const char* name, float factor) {
        if (Quorvelander::CVInputDesc* v = KnobOrReport(name)) v->SetKnobValue(v->GetKnobValue() * factor);
    }
    void SetKnob(const char* name, float value) {
        if (Quorvelander::CVInputDesc* v = KnobOrReport(name)) v->SetKnobValue(value);
    }

    bool hasOldEffectAmounts_ = false;
    float oldDelayAmount_ = 0.0f;
    float oldReverbAmount_ = 0.0f;
    // Kept in the DSP's parameter list so that a DSP reset marks it changed.
    qc4::InputVar masterGain_{&dsp_, 5.0f};
    qc4::OutputVar masterGainValue_{0.0f};
};

}  // namespace QuorvelanderModules
