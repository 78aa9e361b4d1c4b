#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "kv/KvCommon.h"
#include "arvo/colour/ArvoLUTParser.h"
#include "arvo/colour/LutLimits.h"
#include "arvo/colour/PavroReader.h"
#include "arvo/vulkan/Pavro.h"
#include "colour/effect/Usecases.h"
#include "framework/adobe/NleLogger.h"

namespace zenoth::core {

namespace {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_WARN;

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

// One log line per clip whose table is refused, however often its instances read it.
void reportRefusedTable(const std::string& clipPath, std::size_t floats) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(clipPath).second) return;
  }
  nle_log(__nle_logger, NLE_WARN, "CORE",
          "Embedded LUT of %s not used: %zu values are no table of N x N x N RGB triples (N from %u to %u)",
          clipPath.c_str(), floats, static_cast<unsigned>(arvo::colour::limits::kMinLatticePoints),
          static_cast<unsigned>(arvo::colour::limits::kMaxLatticePoints));
}

// One log line per clip with a damaged frame (the clip metadata library's rule); such frames
// render as frames without metadata.
void reportUnreadableFrame(const std::string& clipPath, std::uint64_t frame, const std::string& cause) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(clipPath).second) return;
  }
  nle_log(__nle_logger, NLE_WARN, "CORE", "Metadata of frame %llu of %s cannot be parsed (%s): rendered without it",
          static_cast<unsigned long long>(frame), clipPath.c_str(), cause.c_str());
}

// The clip's own exposure index and ISO: those of frame 0, or, when it is damaged, of the first
// frame that can be read (none when no frame can). A damaged frame is its own problem only and is
// logged as render logs it.
arvo::metadata::IReader::Pavro clipPavro(arvo::metadata::PavroReader& reader, const std::string& clipPath) {
  const std::uint64_t frames = std::max<std::uint64_t>(reader.getFrameCount(), 1);
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    arvo::metadata::IReader::Pavro values;
    std::string damage;
    if (reader.readPavro(frame, values, damage)) return values;
    reportUnreadableFrame(clipPath, frame, damage);
  }
  return {};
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
    const auto [ei, iso] = clipPavro(*reader, h.clipPath()->get());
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
    if (count == 0) {
      h.hasLUTInfo()->set(false);
      return;
    }
    const std::vector<float> table = parser.get3DLUT();
    if (const auto pass = h.getPavroPtr()) {
      // A render of the same pass may be uploading its table. A table the pass refuses also
      // clears the one it held.
      std::lock_guard lock(RenderingUsecases::renderMutex());
      pass->importLut(table);
    }
    // The panel shows a table only when the pass can apply it.
    if (arvo::colour::limits::latticeOf(table.size()) == 0) {
      resetLut(h);
      reportRefusedTable(h.clipPath()->get(), table.size());
      return;
    }
    h.hasLUTInfo()->set(true);
    h.LUTName()->set(parser.cubeFileName());
  } catch (const std::exception&) {
    resetLut(h);
  }
}

bool MetadataParseUsecases::cine(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame,
                                 std::uint32_t& ei, std::uint32_t& iso) {
  if (!handler || !usable(*handler)) return false;
  const auto reader = handler->getPavroReaderPtr(handler->clipPath()->get());
  if (!reader) return false;
  arvo::metadata::IReader::Pavro values;
  std::string damage;
  if (!reader->readPavro(frame, values, damage)) {
    // A damaged frame is taken as one without metadata, its outputs untouched.
    reportUnreadableFrame(handler->clipPath()->get(), frame, damage);
    return true;
  }
  if (values.first) ei = *values.first;
  if (values.second) iso = *values.second;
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
