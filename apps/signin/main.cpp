// VopExternalTool: signs the user in or out for the effect plug-ins and leaves the tokens in the
// token files.
#include <memory>

#include "kv/KvCommon.h"
#include "signin/AppDelegate.h"
#include "signin/Process.h"
#include "vop/platform/Application.h"

int main(int argc, char** argv) {
  vop::platform::Storyboard::add(signin::makeMainStoryboard());
  const int status = vop::platform::applicationMain(argc, argv, [] { return std::make_shared<signin::AppDelegate>(); });
  // Transfers may still run on worker threads: the process ends without the static destructors.
  signin::endProcess(status);
  return status;
}
