// Between the effect's parameters and the clip's analysis object: the correction state built from
// the panel, the engine parameters handed over, and a finished analysis written back into the
// hidden parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zenoth/core/IParamSettingHandler.h"

namespace tamsa_ofx::status {
struct CorrectionParamState;
}

namespace zenoth::core {

using CorrectionState = std::shared_ptr<tamsa_ofx::status::CorrectionParamState>;
using Plugin = std::shared_ptr<tamsa_ofx::KvTamsaPlugin>;
using Params = std::shared_ptr<IParamSettingHandler>;

// The stabilisation strength of a strength pop-up item (index clamped into 0 to 4).
std::int32_t strengthOfItem(int item);

// The given state (or a new one) with the enable flags and metadata statuses of the hidden values.
CorrectionState parseInternalStatus(const Params& params, CorrectionState state);
// Applies the panel's consistency rules to the parameters, then copies the apply flags and the
// strength into the given state (or a new one).
CorrectionState parseUiSettings(const Params& params, CorrectionState state);
// Hands the stabilisation and then the lens-breathing parameters to the engine; true when both
// were accepted (false without an object).
bool setParam(const Plugin& plugin, const Params& params);
bool isCompleted(const Plugin& plugin);
// Each value x becomes (x - 1) / 3 when positive, else 1; joined by "," in the stream's default
// floating format.
std::string convertToStringStabilizeData(std::vector<double>& series);
// Writes a completed or failed analysis of the object into the hidden parameters.
void setAnalyzeResult(const Plugin& plugin, const Params& params, bool isNeverAnalyzed);

// The magnification of the corrected frames, the one the output summary shows: 1 while the
// Analyze button is needed; else the stabilisation magnification when stabilisation is applied (the
// cropping factor of the minimum cropping when only lens distortion or rolling shutter is, 1
// otherwise), times the manual roll's magnification under horizon lock, times the lens-breathing
// magnification when lens breathing is applied. The engine renders the frame of the clip's widest
// view with exactly this magnification (the other frames by their breathing zoom less), unless it
// has to enlarge a frame further to hide the picture's edges.
double outputMagnification(IParamSettingHandler& params);

// The analysis object's magnifications in the parameter handler's form.
tamsa_ofx::Magnifications magnificationsOf(tamsa_ofx::KvTamsaPlugin& plugin);

}  // namespace zenoth::core
