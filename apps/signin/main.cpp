// VopExternalTool: signs the user in or out for the effect plug-ins and leaves the tokens in the
// token files.
#include <memory>

#include "kv/KvCommon.h"
#include "signin/AppDelegate.h"
#include "vop/platform/Application.h"

int main(int argc, char** argv) {
  vop::platform::Storyboard::add(signin::makeMainStoryboard());
  return vop::platform::applicationMain(argc, argv, [] { return std::make_shared<signin::AppDelegate>(); });
}
