/*
 * Wraps the analysis engine, an object made by a function of a dynamically loaded library, and
 * turns its result codes into KvResult. Calls that need the object first ask hasVelm and give a
 * fixed answer when it is missing; the support queries and getVersion need only the library.
 * Analysis data goes in through load and comes out through getAnalyzedData. Failures of parse,
 * analyze and calculateRecommendation feed one remembered first failure, while getFrame keeps its
 * latest result apart.
 */
#include "velm_manager/VelmManager.h"

#include <iomanip>
#include <ostream>

#include "tamsa_ofx/util/Logger.h"
#include "velm_manager/SharedLibManager.h"

namespace velm_manager {
namespace {

using tamsa_ofx::util::LOG_DEBUG;
using tamsa_ofx::util::LOG_ERROR;
using tamsa_ofx::util::LOG_NONE;
using tamsa_ofx::util::LogLine;

constexpr KvResult kFailure = KV_E_FAIL;

KvResult toResult(velm::Result engineResult) { return engineResult == 0 ? KV_OK : kFailure; }

// Whether an engine answer blames the clip's metadata (records it cannot read, none of the metadata
// a correction needs) rather than the engine itself.
bool blamesClip(velm::Result engineResult) {
  return engineResult == velm::kResultInvalidData || engineResult == velm::kResultNoData;
}

// At most the first 16 bytes in hexadecimal.
void logLeadingBytes(const std::vector<std::uint8_t>& bytes) {
  LogLine line(LOG_NONE);
  // setw holds for one output only and so is repeated in the loop, while hex and the fill stay
  // until reset. unsigned() prints the byte as a number, not a character: bytes 0A FF give 0a ff.
  line.stream() << std::hex << std::setfill('0');
  for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
    line.stream() << std::setw(2) << unsigned(bytes[i]) << ' ';
  }
  line.stream() << std::dec << std::setfill(' ');
}

}  // namespace

VelmManager::VelmManager() : m_sharedLibManager(std::make_unique<SharedLibManager>()) { makeEngine(); }

VelmManager::VelmManager(const std::string& libraryFolder)
    : m_sharedLibManager(std::make_unique<SharedLibManager>(libraryFolder)) {
  makeEngine();
}

void VelmManager::makeEngine() {
  // A library that didn't load, or lacks the symbol, gives a null function; the manager then
  // exists without an engine, and its calls fail one by one instead of the constructor.
  if (const velm::CreateVelmMgrFn create = m_sharedLibManager->createVelmMgr()) {
    const std::string folder = getVulkanLibraryFolder();
    m_velm = create(useVulkanDynamicLoad(), folder.c_str());
  }
  if (!m_velm)
    LogLine(LOG_ERROR) << "VelmManager"
                       << " "
                       << ": m_velm is nullptr ";
}

VelmManager::~VelmManager() {
  // An engine object exists only when createVelmMgr resolved; destroyVelmMgr may still be missing,
  // and then the object is left to the library rather than deleted here.
  if (m_velm && m_sharedLibManager) {
    // m_sharedLibManager is a member and so still alive in the destructor's body, which is why the
    // object is destroyed here, through the library that made it.
    if (const velm::DestroyVelmMgrFn destroy = m_sharedLibManager->destroyVelmMgr()) destroy(m_velm);
  }
  m_velm = nullptr;
}

std::string VelmManager::getVulkanLibraryFolder() { return std::string(); }

bool VelmManager::useVulkanDynamicLoad() { return false; }

bool VelmManager::hasVelm() const {
  if (!m_sharedLibManager) {
    LogLine(LOG_ERROR) << "hasVelm"
                       << ": "
                       << "m_sharedLibManager is nullptr";
    return false;
  }
  if (!m_velm) {
    LogLine(LOG_ERROR) << "hasVelm"
                       << ": "
                       << "m_velm is nullptr";
    return false;
  }
  return true;
}

velm::Result VelmManager::noteFailure(velm::Result engineResult) {
  velm::Result none = 0;
  // The exchange succeeds only while the stored value is 0, so the first failure stays whatever
  // follows, even with threads racing. If parse gives kResultNoData and analyze later fails for
  // another reason, firstFailureBlamesClip still answers true.
  if (engineResult != 0) m_firstFailure.compare_exchange_strong(none, engineResult);
  return engineResult;
}

// State and argument errors are left out: they concern how the frame was asked for, not a failing
// engine. The value is that of the latest getFrame that reached the engine, so a later good frame
// clears an earlier failure.
bool VelmManager::lastFrameFailedInEngine() const {
  const velm::Result r = m_lastFrameResult.load();
  return r != 0 && r != velm::kResultState && r != velm::kResultInvalidArg;
}

bool VelmManager::firstFailureBlamesClip() const { return blamesClip(m_firstFailure.load()); }

KvResult VelmManager::parse(const velm::Config& config, velm::Data nrtXml, velm::Data nrtBinary, velm::RtMeta rtMeta,
                            velm::Async* async) {
  if (!hasVelm()) return kFailure;
  const velm::Result r = noteFailure(m_velm->parse(config, nrtXml, nrtBinary, rtMeta, async));
  if (r != 0)
    LogLine(LOG_ERROR) << "parse"
                       << " "
                       << ": m_velm->parse() " << r;
  return toResult(r);
}

KvResult VelmManager::parse(const velm::Config& config, const tamsa_ofx::DataManager::Metadata& metadata,
                            velm::Async* async) {
  return parse(config, metadata.nrtXml, metadata.nrtBinary, metadata.rtMeta, async);
}

KvResult VelmManager::isSupported(velm::Correction correction, const velm::Config& config, velm::Data nrtXml,
                                  velm::Data nrtBinary, velm::Data firstFrame, velm::Flag* flag,
                                  std::uint32_t* capability) {
  // A function of the library, not a method of the engine object, so this works without m_velm and
  // hasVelm isn't asked.
  const velm::IsSupportedFn fn = m_sharedLibManager ? m_sharedLibManager->isSupported() : nullptr;
  if (!fn) return kFailure;
  return fn(correction, config, nrtXml, nrtBinary, firstFrame, flag, capability);
}

velm::Flag VelmManager::getSupportFlag(velm::Correction correction, const velm::Config& config, velm::Data nrtXml,
                                       velm::Data nrtBinary, velm::Data firstFrame, bool* engineFault) {
  // Cleared first so that an answer of 0 can be read: with engineFault false the clip isn't
  // supported, with true the engine couldn't say. A null engineFault is allowed.
  if (engineFault) *engineFault = false;
  const velm::IsSupportedFn fn = m_sharedLibManager ? m_sharedLibManager->isSupported() : nullptr;
  if (!fn) {
    LogLine(LOG_ERROR) << "getSupportFlag"
                       << " : "
                       << "m_sharedLibManager is nullptr";
    if (engineFault) *engineFault = true;
    return 0;
  }
  velm::Flag flag = 0;
  std::uint32_t capability = 0;
  const velm::Result r = fn(correction, config, nrtXml, nrtBinary, firstFrame, &flag, &capability);
  if (r == 0) return flag;
  // Records it cannot read or that carry nothing it needs, or (here also) are larger than it takes,
  // are the clip's; any other failure is the engine's own.
  if (blamesClip(r) || r == velm::kResultInvalidArg) return 0;
  LogLine(LOG_ERROR) << "getSupportFlag"
                     << " : "
                     << "isSupported() failed: " << r;
  if (engineFault) *engineFault = true;
  return 0;
}

KvResult VelmManager::getValid(velm::Correction correction, velm::Flag& flag, velm::Capability& capability) {
  if (!hasVelm()) return kFailure;
  velm::Flag f = 0;
  // The engine works on copies, so flag and capability change only on success; c goes in with the
  // caller's value.
  velm::Capability c = capability;
  if (m_velm->getValid(correction, &f, &c) != 0) return kFailure;
  flag = f;
  capability = c;
  return KV_OK;
}

KvResult VelmManager::fetchSections(velm::Sections& sections, velm::Correction correction) {
  if (!hasVelm()) return kFailure;
  return toResult(m_velm->fetchSections(correction, &sections));
}

KvResult VelmManager::fetchVectorSection(velm::Sections& sections, std::vector<velm::Section>& entries,
                                         velm::Correction correction) {
  if (!hasVelm()) return kFailure;
  // The first call learns the count, the second fills the entries. A count of 0 is treated as a
  // failure, so success means at least one entry was asked for.
  if (m_velm->fetchSections(correction, &sections) != 0 || sections.count == 0) return kFailure;
  entries.resize(sections.count, velm::Section{});
  // sections now points into entries: resizing or destroying the vector leaves that pointer
  // dangling.
  sections.entries = entries.data();
  return toResult(m_velm->fetchSections(correction, &sections));
}

bool VelmManager::needsAnalysis(velm::Correction correction, velm::Flag flag) {
  if (!hasVelm()) return true;
  bool needs = false;
  // Errs on the side of yes: no engine or a failed query counts as needing analysis, so missing
  // information doesn't skip the work.
  return m_velm->needsAnalysis(correction, flag, &needs) != 0 || needs;
}

bool VelmManager::needsCalculation(velm::Correction correction, velm::Info info) {
  if (!hasVelm()) return true;
  bool needs = false;
  return m_velm->needsCalculation(correction, info, &needs) != 0 || needs;
}

KvResult VelmManager::analyze(velm::Correction correction, velm::Flag flag, velm::Async* async) {
  if (!hasVelm()) return kFailure;
  return toResult(noteFailure(m_velm->analyze(correction, flag, async)));
}

KvResult VelmManager::calculateRecommendation(velm::Correction correction, velm::Info info, velm::Async* async) {
  if (!hasVelm()) return kFailure;
  return toResult(noteFailure(m_velm->calculateRecommendation(correction, info, async)));
}

// The return carries no error: without an engine the answer is 1.0 and 1.0, which looks like a
// real recommendation of that value. The overload with a magnification parameter reports failure.
std::pair<float, float> VelmManager::getRecommendation(velm::Correction correction, velm::Info info,
                                                       std::uint32_t start, std::uint32_t duration) {
  if (!hasVelm()) {
    LogLine(LOG_ERROR) << "getRecommendation"
                       << " : "
                       << "hasVelm() is failed";
    return {1.0f, 1.0f};
  }
  velm::Magnification pair{1.0f, 1.0f};
  if (m_velm->getRecommendation(correction, info, &pair, start, duration) != 0) {
    // The request that failed: correction, flag and strength.
    LogLine(LOG_ERROR) << "getRecommendation"
                       << " : "
                       << "m_velm->getRecommendation() is failed < correction: " << correction
                       << ", flag: " << info.flag << ", value: " << info.strength << " >";
  }
  return {pair.value, pair.minimum};
}

KvResult VelmManager::getRecommendation(velm::Correction correction, velm::Info info, std::uint32_t start,
                                        std::uint32_t duration, velm::Magnification& magnification) {
  if (!hasVelm()) return kFailure;
  // A copy seeded with the caller's values, so a failure leaves magnification as it was.
  velm::Magnification pair = magnification;
  if (m_velm->getRecommendation(correction, info, &pair, start, duration) != 0) {
    LogLine(LOG_ERROR) << "getRecommendation"
                       << " : "
                       << "m_velm->getRecommendation() is failed < correction: " << correction
                       << ", flag: " << info.flag << ", value: " << info.strength << " >";
    return kFailure;
  }
  magnification = pair;
  return KV_OK;
}

// The engine gets the bare pointer, so matching param to correction is up to the caller.
KvResult VelmManager::setParam(velm::Correction correction, const void* param) {
  if (!hasVelm()) return kFailure;
  return toResult(m_velm->setParam(correction, param));
}

KvResult VelmManager::initializeDevice(velm::Device device) {
  if (!hasVelm()) return kFailure;
  // A device without a record is passed as null rather than as an empty description. Otherwise the
  // engine gets the address of the by-value parameter, valid only during this call.
  const velm::Result r = m_velm->initializeDevice(device.record ? &device : nullptr);
  if (r != 0)
    LogLine(LOG_DEBUG) << "initializeDevice"
                       << " : "
                       << "m_velm->initializeDevice() is failed";
  return toResult(r);
}

KvResult VelmManager::getFrame(velm::Image output, const velm::Image& input, std::uint32_t frame,
                               velm::ImageConfig config) {
  if (!hasVelm()) return kFailure;
  const velm::Result r = m_velm->getFrame(output, input, frame, config);
  // Stored on success as well, which lets lastFrameFailedInEngine turn false again. It doesn't go
  // through noteFailure, so a bad frame isn't recorded as the first failure.
  m_lastFrameResult.store(r);
  if (r != 0)
    LogLine(LOG_ERROR) << "getFrame"
                       << " : "
                       << "m_velm->getFrame()";
  return toResult(r);
}

KvResult VelmManager::uninitializeDevice() {
  if (!hasVelm()) return kFailure;
  const velm::Result r = m_velm->uninitializeDevice();
  if (r != 0)
    LogLine(LOG_DEBUG) << "uninitializeDevice"
                       << " : "
                       << "m_velm->uninitializeDevice() is failed";
  return toResult(r);
}

velm::Status VelmManager::getTaskStatus(velm::Task task, float* progress) {
  if (!hasVelm()) return velm::kStatusFailed;
  // Stays 0 if the engine writes nothing. Without an engine the answer is kStatusFailed and
  // progress isn't touched.
  velm::Status status = 0;
  m_velm->getTaskStatus(task, &status, progress);  // the engine's own answer is not used
  return status;
}

KvResult VelmManager::cancel(velm::Task task) {
  if (!hasVelm()) return kFailure;
  return toResult(m_velm->cancel(task));
}

KvResult VelmManager::load(const std::vector<std::uint8_t>& bytes) { return load(bytes.data(), bytes.size()); }

KvResult VelmManager::load(const std::uint8_t* bytes, std::size_t size) {
  if (!hasVelm()) {
    LogLine(LOG_ERROR) << "load"
                       << " : "
                       << "hasVelm() is failed";
    return kFailure;
  }
  // The record's size is 32 bits: a larger block would reach the engine cut short.
  if (size > kMaxEngineBlockBytes) {
    LogLine(LOG_ERROR) << "load"
                       << " : "
                       << "data of " << size << " bytes is too large for the engine";
    return kFailure;
  }
  // The engine only reads the bytes.
  const velm::Data block{static_cast<std::uint32_t>(size), 0, const_cast<std::uint8_t*>(bytes)};
  const velm::Result r = m_velm->load(&block);
  if (r != 0)
    LogLine(LOG_ERROR) << "load"
                       << " : "
                       << "m_velm->load() is failed";
  return toResult(r);
}

// Empty when there is no engine, when either save fails, or when the engine has nothing to save.
std::vector<std::uint8_t> VelmManager::getAnalyzedData() {
  if (!hasVelm()) return {};
  velm::Data block{0, 0, nullptr};
  // With a null pointer and size 0 this call only asks for the size; the second save writes into a
  // vector of that size.
  if (m_velm->save(&block) != 0) {
    LogLine(LOG_DEBUG) << "getAnalyzedData"
                       << " : "
                       << " m_velm->save() is faile";
    return {};
  }
  LogLine(LOG_DEBUG) << " ---  save Data size = " << block.size;
  std::vector<std::uint8_t> bytes(block.size, 0);
  // Kept because the second save can overwrite block.size, and the resize below needs to know how
  // much room there really was.
  const std::uint32_t size = block.size;
  block.data = bytes.data();
  if (m_velm->save(&block) != 0) {
    LogLine(LOG_DEBUG) << "getAnalyzedData"
                       << " : "
                       << " m_velm->save() is faile";
    return {};
  }
  // Exactly the bytes the engine says it wrote, never more than were handed to it.
  bytes.resize(block.size < size ? block.size : size);
  LogLine(LOG_DEBUG) << " ---  save Data";
  logLeadingBytes(bytes);
  return bytes;
}

std::int32_t VelmManager::getData(velm::DataType type, std::uint32_t first, std::uint32_t second,
                                  std::vector<std::uint8_t>& output) {
  if (!hasVelm()) return 1;
  velm::Data block{0, 0, nullptr};
  if (m_velm->getData(type, first, second, &block) != 0) {
    LogLine(LOG_DEBUG) << "getData"
                       << " : "
                       << " m_velm->getData() is faile";
    return 1;
  }
  LogLine(LOG_DEBUG) << " ---  get Data size = " << block.size;
  // From here on the former content of output is no longer kept, even if the second call fails; a
  // failure of the first call leaves it alone.
  output.resize(block.size);
  block.data = output.data();
  if (m_velm->getData(type, first, second, &block) != 0) {
    LogLine(LOG_DEBUG) << "getData"
                       << " : "
                       << " m_velm->getData() is faile";
    return 1;
  }
  LogLine(LOG_DEBUG) << " ---  getData Data";
  return 0;
}

// The version text was read when the library was loaded, so it is available without an engine
// object; it is empty if that reading failed.
std::string VelmManager::getVersion() const {
  return m_sharedLibManager ? m_sharedLibManager->getVersion() : std::string();
}

std::shared_ptr<VelmManager> createVelmManager() { return std::make_shared<VelmManager>(); }

}  // namespace velm_manager
