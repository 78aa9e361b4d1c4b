// Prints the load-time consent defaults of the analytics events and the country code, as this
// process's locale environment gives them: "<country> <ActivePremiere> <OpenDirectory> ...".
#include <cstdio>

#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

int main() {
  using namespace zenoth::module;
  std::printf("[%s] %d %d %d %d %d %d %d\n", TQPEventInfoGenerator::getTwoLetterCountryCode().c_str(),
              ActivePremiereTQPEvent::needPermission.load() ? 1 : 0,
              ActivePremiereAgreedTQPEvent::needPermission.load() ? 1 : 0,
              OpenDirectoryTQPEvent::needPermission ? 1 : 0, AdjustColorOpenContentTQPEvent::needPermission ? 1 : 0,
              AdjustClipOpenContentTQPEvent::needPermission ? 1 : 0, OpenContentTQPEvent2::needPermission ? 1 : 0,
              RunRenderingTQPEvent::needPermission ? 1 : 0);
  return 0;
}
