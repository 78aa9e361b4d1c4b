/*
 * Posts queued analytics events to an HTTP service from one background thread per handler.
 * Constructing the handler fixes the address, looks up the hash function and starts the thread.
 * Its pass takes the files set aside from the event queue, joins their lines into batches and
 * posts each batch with a timestamp and a signature. A batch whose reply the callback turns down
 * goes back into the queue, split by the file it came from. The end flag is polled between
 * batches, so stopping early returns unposted lines instead of losing them. A short-lived client
 * object wraps each libcurl request.
 */
#include "zenoth/module/TQPHandler.h"

#include <curl/curl.h>

#include <chrono>

#include "CurlSupport.h"
#include "kv/KvSharedLibrary.h"
#include "kv/KvString.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/HttpRequest.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"

namespace zenoth::module {

// Written by the handler's constructor before the sender thread starts and read by that thread
// without a lock, so it must not change while a pass runs.
std::string CURL_URL;
Sha256Function sha256 = nullptr;
const char* const libname = "libcrypto.3";

namespace {

KvSharedLibrary& sharedLibrary() {
  // Lives as long as the process, because sha256 points into the loaded library.
  static KvSharedLibrary library;
  return library;
}

std::mutex g_instanceMutex;
TQPHandler* g_instance = nullptr;

// Looks up libcrypto's SHA256 in the plug-in's library folder, once per process.
void loadSha256() {
  // A lookup that returns without a result still counts as done: sha256 then stays null for the
  // rest of the process, and each pass ends before it takes a file.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = zenoth::core::get_library_folder();
    if (folder.empty()) return;
    std::string error;
    KvSharedLibrary& library = sharedLibrary();
    if (!library.LoadFromFolder(folder, libname, error)) return;
    sha256 = reinterpret_cast<Sha256Function>(library.GetSymbol("SHA256"));
  });
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// ---- the handler ----

TQPHandler* TQPHandler::getInstance(bool creationFlag) {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // creationFlag only counts on the call that creates the instance; later calls get the existing
  // one whatever they pass.
  if (g_instance == nullptr) g_instance = new TQPHandler(creationFlag);
  return g_instance;
}

TQPHandler* TQPHandler::currentInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance;
}

void TQPHandler::release() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // The destructor joins the sender thread while g_instanceMutex is held, so nothing that runs on
  // that thread may call getInstance, currentInstance or release: both sides would wait forever.
  // Pointers handed out earlier dangle from here on.
  delete g_instance;
  g_instance = nullptr;
}

TQPHandler::TQPHandler(bool creationFlag) : m_creationFlag(creationFlag), m_recorder(getDumpFilePath()) {
  // The address and the hash function must both be in place before sendStart(), since the new
  // thread uses them at once.
  CURL_URL = postAddress(baseAddressFor(getEnvInfo()));
  loadCrypto();
  sendStart();
}

TQPHandler::~TQPHandler() {
  try {
    setEnd();
    // The end flag is not seen during a request, so this join can last as long as the post in
    // progress, which run() limits to 20 seconds.
    if (m_sender.joinable()) m_sender.join();
  } catch (...) {}
}

bool TQPHandler::dumpEvent(const AnalyticsTQPEventPtr& event) {
  if (!event) return false;
  // Without permission, an event that needs consent is refused here and never reaches the queue
  // file.
  if (!hasPermission() && event->needsConsent()) return false;
  return m_recorder.dumpEvent(event);
}

int TQPHandler::loadEvents(AnalyticsTQPEventQueue& events) {
  if (m_creationFlag) return 0;
  return m_recorder.loadEvents(events, kLoadLimit);
}

void TQPHandler::sendStart() {
  m_sender = std::thread([this] { sendAll(); });
}

void TQPHandler::setEnd() {
  std::lock_guard<std::mutex> lock(m_endMutex);
  m_end = true;
}

bool TQPHandler::isEnd() const {
  std::lock_guard<std::mutex> lock(m_endMutex);
  return m_end;
}

bool TQPHandler::waitForPass(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_passMutex);
  // The predicate makes a pass that ended before the call count too, so it returns true at once;
  // false means the timeout ran out first.
  return m_passEnded.wait_for(lock, timeout, [this] { return m_passDone; });
}

void TQPHandler::sendAll() {
  struct PassEnd {
    TQPHandler* handler;
    // Declared outside the try block, so it runs on each way out, after the files have been
    // released. A waiter woken by it therefore finds no file still held by this pass.
    ~PassEnd() {
      std::lock_guard<std::mutex> lock(handler->m_passMutex);
      handler->m_passDone = true;
      handler->m_passEnded.notify_all();
    }
  } passEnd{this};
  try {
    if (sha256 == nullptr) return;
    std::vector<AnalyticsTQPEventRecorder::SetAside> files = m_recorder.takeSetAside();
    // Whatever ends the pass early leaves the files it did not finish set aside for the next one.
    struct Release {
      std::vector<AnalyticsTQPEventRecorder::SetAside>& files;
      ~Release() {
        // Covers entries that postSetAside has already finished or released as well, so
        // releaseSetAside has to accept a repeated call for the same file.
        for (auto& file : files) AnalyticsTQPEventRecorder::releaseSetAside(file);
      }
    } release{files};
    std::size_t dropped = 0;
    postSetAside(files, dropped);
    if (dropped > 0) {
      serviceLog(kServiceLogWarn, kServiceLogCategory, "analytics: %zu queued lines dropped (not events)", dropped);
    }
  } catch (...) {
    // A sender failure never leaves the thread.
  }
}

void TQPHandler::postSetAside(std::vector<AnalyticsTQPEventRecorder::SetAside>& files, std::size_t& dropped) {
  // The files' lines are one queue, in file order: a batch fills across files. A file is removed
  // once every line of it has been delivered or written back into the queue, so a kill loses
  // nothing and posts again only the files not yet finished.
  struct FileState {
    // Only a file that was read and is not finished may be passed to finish(); an unread file must
    // never be removed.
    bool read = false;
    bool finished = false;
    // Its lines of rejected batches, for the queue.
    std::vector<std::string> back;
  };
  std::vector<FileState> states(files.size());
  std::string batch;
  // The batch's lines by file: (file, bytes), in batch order.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  bool ended = false;
  // Lines not posted because the end flag was set: those of the file being read that the loop
  // did not reach.
  std::string rest;
  // files.size() means that no file was interrupted in the middle.
  std::size_t restOf = files.size();

  const auto finish = [&](std::size_t i) {
    states[i].finished = true;
    m_recorder.finishSetAside(files[i], states[i].back);
  };
  const auto post = [&]() {
    // Returns with batch and spans untouched, so that the code after the loop can hand those lines
    // back to their files.
    if (isEnd()) {
      ended = true;
      return;
    }
    sendDataPF(batch);
    // sendDataPF reports a rejection by adding to this list. Only the fact matters here, since the
    // text is still in batch, and clearing the list keeps the next batch from looking rejected.
    if (!m_failedBatches.empty()) {
      // A rejected batch goes back into the queue, each file's part with that file.
      m_failedBatches.clear();
      std::size_t at = 0;
      for (const auto& [file, bytes] : spans) {
        states[file].back.push_back(batch.substr(at, bytes));
        at += bytes;
      }
    }
    batch.clear();
    spans.clear();
  };

  for (std::size_t i = 0; i < files.size() && !ended; ++i) {
    std::string content;
    if (isEnd() || !m_recorder.readSetAside(files[i], content)) {
      // Left set aside for the next pass.
      AnalyticsTQPEventRecorder::releaseSetAside(files[i]);
      // Marked finished although read stays false, so no later step removes a file whose lines
      // were not loaded.
      states[i].finished = true;
      ended = ended || isEnd();
      continue;
    }
    states[i].read = true;
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t end = content.find('\n', at);
      // The last line may lack a newline; it then runs to the end of the content, and the next
      // value of at ends the loop.
      if (end == std::string::npos) end = content.size();
      const std::size_t length = end - at;
      const std::size_t lineAt = at;
      at = end + 1;
      if (length == 0) continue;
      const std::string line = content.substr(lineAt, length);
      // Only lines that read back as events are posted or kept (the queue reader's own test).
      bool event = false;
      try {
        event = AnalyticsTQPEventFactory::parseEventJson(line) != nullptr;
      } catch (const std::exception&) {
        event = false;
      }
      if (!event) {
        ++dropped;
        continue;
      }
      // The check for an empty batch lets a line longer than kBatchLimit through: it is posted
      // alone instead of being held back forever.
      if (!batch.empty() && batch.size() + length > kBatchLimit) {
        post();
        if (ended) {
          // Starts at the current line, which is not yet in the batch, and takes the remainder of
          // the file unparsed. The lines already in the batch are returned through spans.
          rest = content.substr(lineAt);
          restOf = i;
          break;
        }
        // Every earlier file has had all its lines posted.
        for (std::size_t j = 0; j < i; ++j)
          if (states[j].read && !states[j].finished) finish(j);
      }
      batch += line;
      batch.push_back('\n');
      // Neighbouring lines of one file share a span, so a rejected batch yields one piece per
      // file.
      if (!spans.empty() && spans.back().first == i)
        spans.back().second += length + 1;
      else
        spans.emplace_back(i, length + 1);
    }
  }
  // This post can set ended as well. The loop has then read every line, restOf still equals
  // files.size(), and only the batch itself has to go back.
  if (!ended && !batch.empty()) post();
  if (!ended) {
    // Also reaches files whose lines were all dropped and so never entered a batch.
    for (std::size_t i = 0; i < files.size(); ++i)
      if (states[i].read && !states[i].finished) finish(i);
    return;
  }
  // Ended before every line was posted: the files read get their unposted lines back into the
  // queue and are removed; those not read stay set aside.
  std::size_t at = 0;
  std::vector<std::string> pending(files.size());
  for (const auto& [file, bytes] : spans) {
    pending[file] += batch.substr(at, bytes);
    at += bytes;
  }
  // Added after the batch's part, because these lines follow it in the file; the queue keeps its
  // order.
  if (restOf < files.size()) pending[restOf] += rest;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!states[i].read || states[i].finished) continue;
    std::string& unsent = pending[i];
    // Removes one closing newline, which is there or not depending on how the file ended: "a\nb\n"
    // and "a\nb" both become "a\nb".
    if (!unsent.empty() && unsent.back() == '\n') unsent.pop_back();
    if (!unsent.empty()) states[i].back.push_back(std::move(unsent));
    finish(i);
  }
}

void TQPHandler::sendDataPF(const std::string& batch) {
  HttpClientTQP client;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The same value goes into the date header and the signature; reading the clock twice could make
  // the two disagree.
  const std::int64_t ms = micros / 1000;
  const std::string signature = makeSignature(batch, ms);
  // init() has to come first in the chain, because it clears the callback and creates the handle
  // that run() needs.
  const bool done = client.init()
                        .makePostRequest(CURL_URL)
                        .makeHeaderContentType()
                        .makeHeaderApiKey()
                        .makeHeaderLogDatetime(ms)
                        .makeHeaderLogSignature(signature)
                        .setData(batch)
                        .setCallback([this](const std::string& error, const std::string& body,
                                            const std::string& status) { return callback(error, body, status); })
                        .run();
  if (!done) m_failedBatches.push_back(batch);
}

bool TQPHandler::callback(const std::string& error, const std::string& body, const std::string& status) {
  if (!error.empty()) return true;
  if (body.empty()) return true;
  return status == "200";
}

std::wstring TQPHandler::getDumpFilePath() { return analyticsDataFilePath(L"dumped_events_TQP.dump"); }

bool TQPHandler::loadCrypto() {
  loadSha256();
  return sha256 != nullptr;
}

std::string TQPHandler::getEnvInfo() { return ServiceHandler::getEnvInfo(); }

bool TQPHandler::isTestEnvironment(const std::string& environment) {
  // The comparison is exact, so any other text, "qa" in lower case included, selects the
  // production address and key.
  return environment == "QA" || environment == "DEV" || environment == "QA2" || environment == "QA7";
}

std::string TQPHandler::baseAddressFor(const std::string& environment) {
  const ServiceSettings settings = serviceSettings();
  return isTestEnvironment(environment) ? settings.analyticsTest.base : settings.analyticsProduction.base;
}

std::string TQPHandler::apiKeyFor(const std::string& environment) {
  const ServiceSettings settings = serviceSettings();
  // Uses the same test as baseAddressFor, so for one environment the key and the address come from
  // the same settings group.
  return isTestEnvironment(environment) ? settings.analyticsTest.clientId : settings.analyticsProduction.clientId;
}

std::string TQPHandler::postAddress(const std::string& base) {
  // No separator is added, so the base must already end in a slash.
  return base + "v1/direct/02117656962969D3/logak?strict=0";
}

std::string TQPHandler::hexSha256(const std::string& bytes) {
  if (sha256 == nullptr) return {};
  unsigned char digest[32];
  sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  text.reserve(64);
  // Two characters per byte, high half first: 0x3F becomes "3f", and 32 bytes give the 64
  // characters that makeSignature checks for.
  for (const unsigned char b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

std::string TQPHandler::makeSignature(const std::string& batch, std::int64_t ms) {
  const std::string h = hexSha256(batch);
  if (h.size() != 64) return {};
  std::string picked;
  std::int64_t rest = ms < 0 ? -ms : ms;
  for (int i = 0; i < 5; ++i) {
    // Takes the last five decimal digits of ms, lowest first, as positions in the hash text. For
    // ms 1700000012345 they are 5, 4, 3, 2, 1, giving h[5], h[4], h[3], h[2], h[1]. A short value
    // is filled with h[0], and a digit never reaches past h[9].
    picked.push_back(h[static_cast<std::size_t>(rest % 10)]);
    rest /= 10;
  }
  return hexSha256(std::to_string(ms) + h + picked);
}

// ---- the client ----

HttpClientTQP::HttpClientTQP() : m_environment(TQPHandler::getEnvInfo()) {}

HttpClientTQP::~HttpClientTQP() {
  // The handle still refers to the header list set in run(), so it is released before the list.
  if (m_handle != nullptr) curl_easy_cleanup(m_handle);
  if (m_headers != nullptr) curl_slist_free_all(m_headers);
}

HttpClientTQP& HttpClientTQP::init() {
  // Renews the handle and the callback but keeps the header list, so a client is meant for one
  // request; sendDataPF makes a new one for each batch.
  m_callback = nullptr;
  if (m_handle != nullptr) curl_easy_cleanup(m_handle);
  m_handle = curl_easy_init();
  return *this;
}

HttpClientTQP& HttpClientTQP::makePostRequest(const std::string& address) {
  m_address = address;
  return *this;
}

void HttpClientTQP::appendHeader(const std::string& header) {
  curl_slist* list = curl_slist_append(m_headers, header.c_str());
  // On failure curl_slist_append returns null and leaves the old list intact. Keeping the old
  // pointer preserves the earlier headers and lets the destructor free them.
  if (list != nullptr) m_headers = list;
}

HttpClientTQP& HttpClientTQP::makeHeaderContentType() {
  appendHeader("Content-Type: application/qvt-actionlog-json");
  return *this;
}

HttpClientTQP& HttpClientTQP::makeHeaderApiKey() {
  appendHeader("X-QVT-APIKEY:" + TQPHandler::apiKeyFor(m_environment));
  return *this;
}

HttpClientTQP& HttpClientTQP::makeHeaderLogDatetime(std::int64_t milliseconds) {
  appendHeader("X-QVT-LogDatetime:" + std::to_string(milliseconds));
  return *this;
}

HttpClientTQP& HttpClientTQP::makeHeaderLogSignature(const std::string& signature) {
  appendHeader("X-QVT-LogSignature:" + signature);
  return *this;
}

HttpClientTQP& HttpClientTQP::setData(const std::string& body) {
  m_body = body;
  return *this;
}

HttpClientTQP& HttpClientTQP::setCallback(Callback callback) {
  m_callback = std::move(callback);
  return *this;
}

bool HttpClientTQP::run() const {
  std::string error, reply, status;
  if (m_handle == nullptr) {
    // No request is made, but the callback below still runs and gets this text as its error.
    error = curl_easy_strerror(CURLE_FAILED_INIT);
  } else {
    CURL* handle = m_handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    detail::applyCommon(handle, &reply, write_callback);
    curl_easy_setopt(handle, CURLOPT_URL, m_address.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so m_body must stay unchanged until the transfer ends.
    // The size is given separately, so the body is not cut at a zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, m_body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
      // libcurl may fail without filling the buffer; the general text for the code then keeps
      // error from being empty.
      error = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    } else {
      status = detail::statusText(handle);
    }
    // errorBuffer is local to this block while the handle lives until the destructor, so the
    // pointer has to be withdrawn before the block ends.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  }
  return m_callback ? m_callback(error, reply, status) : true;
}

}  // namespace zenoth::module
