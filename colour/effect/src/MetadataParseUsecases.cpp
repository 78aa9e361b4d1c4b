#include <exception>

#include "kv/KvCommon.h"
#include "arvo/colour/ArvoLUTParser.h"
#include "arvo/colour/PavroReader.h"
#include "arvo/vulkan/Pavro.h"
#include "colour/effect/Usecases.h"

namespace zenoth::core {

namespace {

bool usable(IParamSettingHandler& h) { return h.hasExistingClipPath() && !h.clipPath()->get().empty(); }

void resetExposure(IParamSettingHandler& h) noexcept {
  try {
    h.hasEIInfo()->set(false);
    h.EI()->set(0);
    h.ISO()->set(0);
  } catch (...) {
    // The reset is the fall-back of a failure already; nothing further to do.
  }
}

void resetLut(IParamSettingHandler& h) noexcept {
  try {
    h.hasLUTInfo()->set(false);
    h.LUTName()->set(std::string());
  } catch (...) {}
}

}  // namespace

bool MetadataParseUsecases::parse(const std::shared_ptr<IParamSettingHandler>& handler) {
  if (!handler) return false;
  IParamSettingHandler& h = *handler;
  try {
    const auto reader = usable(h) ? h.getPavroReaderPtr(h.clipPath()->get()) : nullptr;
    if (!reader) {
      resetExposure(h);
      return false;
    }
    const auto [ei, iso] = reader->getPavro(0);
    h.hasEIInfo()->set(ei.has_value());
    h.EI()->set(ei.value_or(0));
    h.ISO()->set(iso.value_or(0));
    return true;
  } catch (const std::exception&) {
    resetExposure(h);
    return false;
  }
}

void MetadataParseUsecases::lut(const std::shared_ptr<IParamSettingHandler>& handler) {
  if (!handler) return;
  IParamSettingHandler& h = *handler;
  try {
    const auto reader = usable(h) ? h.getPavroReaderPtr(h.clipPath()->get()) : nullptr;
    if (!reader) {
      resetLut(h);
      return;
    }
    ArvoLUTParser parser;
    parser.initialize(reader->getLUT());
    const std::size_t count = parser.getLUTElementsCount();
    h.hasLUTInfo()->set(count != 0);
    if (count == 0) return;
    h.LUTName()->set(parser.cubeFileName());
    const std::vector<float> table = parser.get3DLUT();
    if (const auto pass = h.getPavroPtr()) {
      // A render of the same pass may be uploading its table.
      std::lock_guard lock(RenderingUsecases::renderMutex());
      pass->importLut(table);
    }
  } catch (const std::exception&) {
    resetLut(h);
  }
}

bool MetadataParseUsecases::cine(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame,
                                 std::uint32_t& ei, std::uint32_t& iso) {
  if (!handler || !usable(*handler)) return false;
  const auto reader = handler->getPavroReaderPtr(handler->clipPath()->get());
  if (!reader) return false;
  const auto [e, i] = reader->getPavro(frame);
  if (e) ei = *e;
  if (i) iso = *i;
  return true;
}

std::vector<float> MetadataParseUsecases::getLut(const std::string& clipPath) {
  ostrel::lut_parser* parser = ostrel::create_lut_parser(clipPath.c_str());
  std::vector<float> table;
  if (parser != nullptr && parser->has_lut()) table = parser->get_lut();
  ostrel::delete_lut_parser(parser);
  return table;
}

}  // namespace zenoth::core
