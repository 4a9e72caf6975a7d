/*
 * Binds a two-stage pluck envelope core to its ports and upgrades older patches. Ports that only
 * changed name are handled by renames in FillIO, while the amount knobs, whose scale changed too,
 * go through ConvertUserValues.
 */
#include "modules/envelopes/pluck_envelope.h"

#include <string>

#include "modules/catalogue.h"

QV_MODULE_CLASS("PluckEnvelope", QuorvelanderModules::PluckEnvelope);

namespace QuorvelanderModules {

void PluckEnvelope::FillIO() {
    DeclareQuadraticCVInputArray(dsp_.pluckTime, "inPluckTime", -6.0f, 5.0f);
    DeclareLinearCVInputWithDefaultArray(dsp_.velocityAmount, "inVelocityAmount", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefaultArray(dsp_.logExp, "inLogExp", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.mixBalance, "inMixBalance", 0.0f, 10.0f, 5.0f);
    DeclareCVOutputArray(dsp_.pluck, "outPluck");
    DeclarePlainCVInput(&dsp_.velocity, "inVelocity");
    DeclarePlainCVInput(&dsp_.trigger, "inTrig");
    DeclareManualCVInput(&dsp_.manualTrigger, "inManualTrig");
    DeclareCVOutput(&dsp_.envelope, "outEnvelope");

    DeclareRenamedIO("inMix", "inMixBalance");
    DeclareRenamedIO("inDynamics", "inVelocity");
    DeclareRenamedIO("inPluck1", "inPluckTime1");
    DeclareRenamedIO("inPluck2", "inPluckTime2");
    DeclareRenamedIO("outMix", "outEnvelope");
}

Quorvelander::Module::UserValues PluckEnvelope::ConvertUserValues(const UserValues& old) {
    UserValues values = old;
    // Records already at version 2 or later must pass unchanged, or their amounts would be halved
    // again.
    if (values.typeVersion >= 2) return values;
    values.typeVersion = 2;
    for (int n = 1; n <= 2; ++n) {
        auto it = values.cvInputs.find("inDynamicsAmount" + std::to_string(n));
        // A missing or empty entry is left as it is; the other knob is still converted.
        if (it == values.cvInputs.end() || it->second.empty()) continue;
        // Copied out because erasing the entry ends the iterator's validity.
        std::vector<float> entry = it->second;
        // An old amount of 10 becomes 5, the top of the present range. Only the first element is
        // scaled; the others move across unchanged.
        entry[0] *= 0.5f;
        values.cvInputs.erase(it);
        values.cvInputs["inVelocityAmount" + std::to_string(n)] = entry;
    }
    return values;
}

}  // namespace QuorvelanderModules
