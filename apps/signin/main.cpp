// VopExternalTool: signs the user in or out for the effect plug-ins and leaves the tokens in the
// token files.
#include <cstdio>
#include <cstring>
#include <memory>

#include "kv/KvCommon.h"
#include "signin/AppDelegate.h"
#include "signin/Process.h"
#include "vop/platform/Application.h"

namespace {

constexpr const char* kHelp =
    "usage: VopExternalTool [--lang CODE] [--signout] [--cn] [--ver VERSION]\n"
    "       VopExternalTool --help | --version\n"
    "\n"
    "Signs the user in to the imaging web service (a window with the sign-in page) and leaves the\n"
    "account tokens for the effect plug-ins; the plug-ins start it and wait for it to end.\n"
    "\n"
    "  --lang CODE     the interface language (the last one given counts)\n"
    "  --signout       signs out: removes the tokens and ends\n"
    "  --cn            the regional sign-in\n"
    "  --ver VERSION   the plug-in's version (changes nothing)\n"
    "  --help          this text; --version the application's version\n"
    "Any other argument is ignored, as the plug-ins expect.\n"
    "\n"
    "Exit status: 0 signed in, signed out or closed; 255 when the sign-out found no network or the\n"
    "regional sign-in got no tokens.\n";

}  // namespace

int main(int argc, char** argv) {
  // Each option is a whole argument wherever it stands; these two answer before anything starts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("VopExternalTool %s\n", VOP_VERSION);
      return 0;
    }
  }
  vop::platform::Storyboard::add(signin::makeMainStoryboard());
  const int status = vop::platform::applicationMain(argc, argv, [] { return std::make_shared<signin::AppDelegate>(); });
  // Transfers may still run on worker threads: the process ends without the static destructors.
  signin::endProcess(status);
  return status;
}
