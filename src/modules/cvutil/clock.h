// The clock and the master clock: one clock DSP, the master one following the host transport.
#pragma once

#include <string>
#include <vector>

#include "core/io_module_interfaces.h"
#include "core/module.h"
#include "quillcore4/cvutil/qc4_clock.h"

namespace QuorvelanderModules {

// Automatable inputs of every master clock.
const std::vector<std::string>& MasterClockAutomationList();

// Both clocks keep running while the CPU-time saver has their voice asleep.
class ClockModuleBase : public Quorvelander::ModuleWrapper<qc4::Clock>, public Quorvelander::ExternalSyncModule {
public:
    using ModuleWrapper::ModuleWrapper;
    void ProcessAsleep(size_t blockSize) override { dsp_.Process(blockSize); }
    // A stopped clock's block that reads what the last one read changes nothing.
    bool AsleepStepSettled() override { return dsp_.Settled(); }
    bool TakeSettledAsleepStep() override { return dsp_.TakeSettledBlock(); }
    // Unsettled only by its own step, a reset or the host transport.
    bool SettledStepFollowsEngineNotices() const override { return true; }
    // Its awake step is the same step: the kept voice's settles alike.
    bool AwakeStepSettled() override { return dsp_.TakeSettledBlock(); }
    bool AwakeStepMaySettle() const override { return true; }
};

class MasterClock : public ClockModuleBase {
public:
    using ClockModuleBase::ClockModuleBase;
    void FillIO() override;
    void SetTransport(const Quorvelander::Transport* transport) override;
};

class Clock : public ClockModuleBase {
public:
    using ClockModuleBase::ClockModuleBase;
    void FillIO() override;
    // A patch clock never sees the host transport.
    void SetTransport(const Quorvelander::Transport*) override {}
};

}  // namespace QuorvelanderModules
