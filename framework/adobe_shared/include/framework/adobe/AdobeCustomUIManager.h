// The custom-drawn rows of the parameter panel, painted through the host's drawing suites: a
// wrapped note, the analysis status with its warning icon, the two-line output summary and the
// colour effect's three-line exposure table. Stateless: every object a routine makes is released
// before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

// The host's drawing suites for one routine; any may be missing (check ok()).
struct DrawbotSuites {
  const FxDrawbotDrawSuite* draw = nullptr;
  const FxDrawbotSupplierSuite* supplier = nullptr;
  const FxDrawbotSurfaceSuite* surface = nullptr;
  const FxDrawbotPathSuite* path = nullptr;
  bool ok() const { return draw != nullptr && supplier != nullptr && surface != nullptr && path != nullptr; }
};

class AdobeCustomUIManager {
 public:
  // Layout of the rows, in panel pixels.
  static constexpr float kFontSize = 12.0f;
  static constexpr float kTextInset = 36.0f;
  static constexpr float kFirstBaseline = 14.0f;
  static constexpr float kLineStep = 18.0f;
  static constexpr std::int32_t kCharacterWidth = 15;  // clip width / this = characters a sub-line
  static constexpr float kExposureStep = 22.0f;
  static constexpr float kSeparatorHeight = 0.15f;

  static FxErr DrawEvent_Note(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                              FxEventExtra* event, const std::wstring& text);
  static FxErr DrawEvent_Analyze(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                 FxEventExtra* event, const std::wstring& message, bool success);
  static FxErr DrawEvent_Summary(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                 FxEventExtra* event, std::int32_t width, std::int32_t height, double magnification);
  static FxErr DrawEvent_Exposure(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                  FxEventExtra* event, float exposureStops, std::uint32_t exposureIndex,
                                  std::uint32_t iso, bool hideValues, bool dimmed);

  // The wrapped message from origin (its first baseline); a failed string drawing ends it.
  static void DrawMessage(const DrawbotSuites& suites, FxDrawbotObject brush, FxDrawbotObject font,
                          FxDrawbotSurface surface, FxDrawbotPointF32 origin, const std::wstring& text);
  // A label and a value on one baseline; false when the label could not be drawn.
  static bool DrawParam(const DrawbotSuites& suites, FxDrawbotObject brush, FxDrawbotObject font,
                        FxDrawbotSurface surface, FxDrawbotPointF32 origin, float labelOffset, float valueOffset,
                        const std::wstring& label, const std::wstring& value);
  static void DrawSeperator(FxDrawbotPointF32 origin, float length, const DrawbotSuites& suites,
                            FxDrawbotSurface surface, FxDrawbotSupplier supplier, FxDrawbotColorRGBA colour);
  static FxErr AcquireBackgroundColor(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxEventExtra* event,
                                      FxDrawbotColorRGBA* colour);
  static FxDrawbotColorRGBA QDtoDRAWBOTColor(const FxAppColor* colour);
};

// Wide text as the drawing suites take it: UTF-16 code units, characters above U+FFFF as
// surrogate pairs, values that are no character as U+FFFD.
std::u16string toDrawingUnits(const std::wstring& text);

}  // namespace zenoth::framework::adobe
