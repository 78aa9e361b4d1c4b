// VopNotifier: shows the new-version dialog or one news item for the effect plug-ins and ends when
// its window closes.
#include <memory>

#include "kv/KvCommon.h"
#include "notifier/Dialogs.h"
#include "vop/platform/Application.h"

int main(int argc, char** argv) {
  vop::platform::Storyboard::add(notifier::makeMainStoryboard());
  return vop::platform::applicationMain(argc, argv, [] { return std::make_shared<notifier::AppDelegate>(); });
}
