// Parameters of an effect instance: an interface the host reads and the typed parameter class
// plug-ins make them with (a taper maps values to 0..1, a display makes their text). A plug-in's
// change request goes through the host's automation; the host's answer updates the value. Values
// are read on the render thread while the main thread sets them: they are atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

#include "adapters/aax/model/aax_host_interfaces.h"
#include "adapters/aax/model/aax_types.h"

/** One parameter as hosts see it. */
class AAX_IParameter {
public:
    virtual ~AAX_IParameter() = default;
    /** The parameter's unique ID. */
    virtual const std::string& Identifier() const = 0;
    /** Its name. */
    virtual const std::string& Name() const = 0;
    /** Current value, 0..1. */
    virtual double GetNormalizedValue() const = 0;
    /** Default value, 0..1. */
    virtual double GetNormalizedDefaultValue() const = 0;
    /** The plug-in's request for a value: posted to the host's automation when there is one. */
    virtual void SetNormalizedValue(double value) = 0;
    /** The host's answer (or direct set): stores the value. */
    virtual void UpdateNormalizedValue(double value) = 0;
    /** Steps of a discrete parameter (0 continuous). */
    virtual int32_t GetNumberOfSteps() const = 0;
    /** Continuous or discrete. */
    virtual AAX_EParameterType GetType() const = 0;
    /** Whether the host may automate it. */
    virtual bool Automatable() const = 0;
    /** Display text of a normalized value. */
    virtual std::string ValueString(double normalizedValue) const = 0;
    /** The automation every request goes through (null: requests apply at once). */
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;
    /** Begins a gesture. */
    virtual void Touch() = 0;
    /** Ends it. */
    virtual void Release() = 0;
};

/** Values of a float parameter between two bounds, linearly. */
struct AAX_CLinearTaper {
    float minimum = 0.0f;   ///< value at 0
    float maximum = 1.0f;   ///< value at 1
    /** 0..1 of a value. */
    double Normalize(float v) const { return maximum == minimum ? 0.0 : (double(v) - minimum) / (double(maximum) - minimum); }
    /** The value of 0..1. */
    float Denormalize(double n) const { return float(minimum + n * (double(maximum) - minimum)); }
};

/** A boolean over 0..1: on from one half. */
struct AAX_CTwoStateTaper {
    /** 0 or 1. */
    double Normalize(bool v) const { return v ? 1.0 : 0.0; }
    /** True from one half. */
    bool Denormalize(double n) const { return n >= 0.5; }
};

/** Text of a number with a fixed count of decimals. */
struct AAX_CNumberDisplay {
    int decimals = 2;   ///< digits after the point
    /** The text of `v`: '.' as the decimal point whatever the host's locale. */
    std::string Text(float v) const {
        char text[400];
        const auto r = std::to_chars(text, text + sizeof text, double(v), std::chars_format::fixed,
                                     decimals < 0 ? 0 : decimals > 60 ? 60 : decimals);
        return r.ec == std::errc() ? std::string(text, r.ptr) : std::string(v < 0 ? "-inf" : "inf");
    }
};

/** Text of a boolean: one word for each state. */
struct AAX_CTwoStateDisplay {
    std::string offText;   ///< false
    std::string onText;    ///< true
    /** The text of `v`. */
    std::string Text(bool v) const { return v ? onText : offText; }
};

/** A parameter of type T with its taper and display. */
template <class T, class Taper, class Display>
class AAX_CParameter : public AAX_IParameter {
public:
    /** A parameter at its default value. */
    AAX_CParameter(std::string id, std::string name, T defaultValue, Taper taper, Display display, bool automatable)
        : id_(std::move(id)), name_(std::move(name)), taper_(taper), display_(std::move(display)),
          automatable_(automatable), default_(Clamp(taper_.Normalize(defaultValue))), value_(default_) {}

    const std::string& Identifier() const override { return id_; }
    const std::string& Name() const override { return name_; }
    double GetNormalizedValue() const override { return value_.load(std::memory_order_relaxed); }
    double GetNormalizedDefaultValue() const override { return default_; }
    void SetNormalizedValue(double value) override {
        if (delegate_ && automatable_) {
            delegate_->PostSetValueRequest(id_, Clamp(value));
            return;
        }
        UpdateNormalizedValue(value);
    }
    void UpdateNormalizedValue(double value) override { value_.store(Clamp(value), std::memory_order_relaxed); }
    int32_t GetNumberOfSteps() const override { return steps_; }
    AAX_EParameterType GetType() const override { return type_; }
    bool Automatable() const override { return automatable_; }
    std::string ValueString(double normalizedValue) const override {
        return display_.Text(taper_.Denormalize(Clamp(normalizedValue)));
    }
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override { delegate_ = delegate; }
    void Touch() override {
        if (delegate_) delegate_->PostTouchRequest(id_);
    }
    void Release() override {
        if (delegate_) delegate_->PostReleaseRequest(id_);
    }

    /** The current value in the parameter's own type. */
    T GetValue() const { return taper_.Denormalize(GetNormalizedValue()); }
    /** Sets the step count (discrete parameters). */
    void SetNumberOfSteps(int32_t steps) { steps_ = steps; }
    /** Sets continuous or discrete. */
    void SetType(AAX_EParameterType type) { type_ = type; }

private:
    static double Clamp(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

    std::string id_;
    std::string name_;
    Taper taper_;
    Display display_;
    bool automatable_;
    double default_;
    std::atomic<double> value_;
    int32_t steps_ = 0;
    AAX_EParameterType type_ = AAX_EParameterType::Continuous;
    AAX_IAutomationDelegate* delegate_ = nullptr;
};

/** A float parameter, 0..1 linear, shown as a number. */
using AAX_CFloatParameter = AAX_CParameter<float, AAX_CLinearTaper, AAX_CNumberDisplay>;
/** A boolean parameter shown with two words. */
using AAX_CBoolParameter = AAX_CParameter<bool, AAX_CTwoStateTaper, AAX_CTwoStateDisplay>;
