// The process-wide analytics handler: decides whether an event may be queued (consent), appends it
// to the queue file, and once per handler runs a sender thread that posts the queue to the
// usage-log service in signed batches of at most 40960 bytes, writing back the batches the service
// rejected. The queue is set aside (renamed) before it is posted and removed only when every line
// is delivered or back in the queue, so a kill loses no event (a cut post goes again at the next
// start); files set aside by a killed pass and the queue are posted as one queue, oldest first.
// Lines that do not read back as events are dropped with one WARN line. The sender looks at the end
// flag before every batch, so release waits for one request at most; batches not sent because of
// it go back into the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zenoth/module/AnalyticsTQPEventRecorder.h"
#include "zenoth/module/PermissionHandler.h"

struct curl_slist;

namespace zenoth::module {

// libcrypto's one-shot SHA256: bytes and length in, 32 bytes out.
using Sha256Function = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);

// The address batches are posted to (set by every handler creation).
extern std::string CURL_URL;
// libcrypto's "SHA256", looked up once per process from the bundle's Contents/Libraries; null
// when it could not be found (nothing is sent then).
extern Sha256Function sha256;
// The base name of the library that provides it ("libcrypto.3", file "libcrypto.3.dylib").
extern const char* const libname;

class TQPHandler {
 public:
  static constexpr std::size_t kBatchLimit = 40960;
  static constexpr int kLoadLimit = 200;

  // Creates the handler on the first call (with that flag) and returns it.
  static TQPHandler* getInstance(bool creationFlag);
  // The handler, or null when there is none (never creates one).
  static TQPHandler* currentInstance();
  // Destroys the handler: sets the end flag and waits for the sender (one request at most).
  static void release();

  explicit TQPHandler(bool creationFlag);
  ~TQPHandler();
  TQPHandler(const TQPHandler&) = delete;
  TQPHandler& operator=(const TQPHandler&) = delete;

  // False without writing when consent is missing and the event needs it; else the append's result.
  bool dumpEvent(const AnalyticsTQPEventPtr& event);
  // 0 when the creation flag is set; else the recorder's loadEvents with a limit of 200.
  int loadEvents(AnalyticsTQPEventQueue& events);
  bool permit() { return m_consent.permit(); }
  bool refuse() { return m_consent.refuse(); }
  bool hasPermission() const { return m_consent.hasPermission(); }

  void sendStart();
  void setEnd();
  bool isEnd() const;
  // One sending pass (the sender thread's work).
  void sendAll();
  // Posts the lines of the set-aside queue files as one queue, in batches that fill across files,
  // dropping (and counting) lines that do not read back as events. Each file is removed once its
  // lines are delivered or back in the queue; the end flag leaves the rest for the next pass.
  void postSetAside(std::vector<AnalyticsTQPEventRecorder::SetAside>& files, std::size_t& dropped);
  // Posts one batch; a rejected batch joins the failed-batch list.
  void sendDataPF(const std::string& batch);
  // Whether a batch is done: a transfer failure, an empty reply or status "200" count as done.
  bool callback(const std::string& error, const std::string& body, const std::string& status);
  // Waits until the sender's pass has ended; false when the time ran out (tests).
  bool waitForPass(std::chrono::milliseconds timeout);

  // "<Application Support>/Arvo/nle_plugin/dumped_events_TQP.dump" (the folder is made when missing).
  static std::wstring getDumpFilePath();
  // The service environment name ("target_env.txt", as the other services read it).
  static std::string getEnvInfo();
  // "QA", "DEV", "QA2", "QA7": the test service; every other name the production service.
  static bool isTestEnvironment(const std::string& environment);
  static std::string baseAddressFor(const std::string& environment);
  static std::string apiKeyFor(const std::string& environment);
  // base + "v1/direct/02117656962969D3/logak?strict=0".
  static std::string postAddress(const std::string& base);
  // 64 lower-case hexadecimal characters of a SHA-256 digest; empty without the function.
  static std::string hexSha256(const std::string& bytes);
  // Looks up sha256 (once per process); whether it is there.
  static bool loadCrypto();
  // The batch signature for the batch time ms (milliseconds since 1970).
  static std::string makeSignature(const std::string& batch, std::int64_t ms);

  AnalyticsTQPEventRecorder& recorder() { return m_recorder; }

 private:
  bool m_creationFlag;
  std::vector<std::string> m_failedBatches;
  std::thread m_sender;
  mutable std::mutex m_endMutex;
  bool m_end = false;
  AnalyticsTQPEventRecorder m_recorder;
  PermissionHandler m_consent;
  std::mutex m_passMutex;
  std::condition_variable m_passEnded;
  bool m_passDone = false;
};

// The HTTP client of one batch (libcurl easy interface). Builders return the client.
class HttpClientTQP {
 public:
  using Callback = std::function<bool(const std::string& error, const std::string& body, const std::string& status)>;

  HttpClientTQP();
  ~HttpClientTQP();
  HttpClientTQP(const HttpClientTQP&) = delete;
  HttpClientTQP& operator=(const HttpClientTQP&) = delete;

  HttpClientTQP& init();
  HttpClientTQP& makePostRequest(const std::string& address);
  HttpClientTQP& makeHeaderContentType();
  HttpClientTQP& makeHeaderApiKey();
  HttpClientTQP& makeHeaderLogDatetime(std::int64_t milliseconds);
  HttpClientTQP& makeHeaderLogSignature(const std::string& signature);
  HttpClientTQP& setData(const std::string& body);
  HttpClientTQP& setCallback(Callback callback);
  // Performs the transfer; the callback's answer, or true without one.
  bool run() const;

 private:
  void appendHeader(const std::string& header);

  void* m_handle = nullptr;
  curl_slist* m_headers = nullptr;
  std::string m_body;
  Callback m_callback;
  std::string m_environment;
  std::string m_address;
};

}  // namespace zenoth::module
