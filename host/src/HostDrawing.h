// The host's drawing suites over the platform's recording surface: one session per draw event.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "vop/host/FxSuites.h"
#include "vop/platform/Drawing.h"

namespace vop::host::drawing {

class Session {
 public:
  explicit Session(vop::platform::RectF clip);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What the plug-in hands the custom-UI suite as the event's context.
  void* context();
  vop::platform::RecordingSurface& surface();
  std::size_t objectsMade() const;
  std::size_t objectsLeft() const;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

// The suite of that name and version for the session in force (null outside a draw event is
// fine: every call then fails), or null when the name is none of the drawing suites.
const void* suite(const std::string& name, std::int32_t version);

}  // namespace vop::host::drawing
