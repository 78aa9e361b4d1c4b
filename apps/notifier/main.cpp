// VopNotifier: shows the new-version dialog or one news item for the effect plug-ins and ends when
// its window closes.
#include <cstdio>
#include <cstring>
#include <memory>

#include "kv/KvCommon.h"
#include "notifier/Dialogs.h"
#include "vop/platform/Application.h"

namespace {

constexpr const char* kHelp =
    "usage: VopNotifier version CODE VERSION [MUST-UPDATE [ADDRESS]]\n"
    "       VopNotifier infomation [CODE [DATE [TITLE [TEXT [LINK [COUNTER-FOLDER]]]]]]\n"
    "       VopNotifier --help | --version\n"
    "\n"
    "Shows the new-version dialog (version: CODE en, ja, fr, de or zh; MUST-UPDATE true adds the\n"
    "must-update sentence; ADDRESS the download page) or one news item (infomation, the mode's\n"
    "spelling is the system's: CODE en, ja, fr, de or zh-hans; LINK shows the details button, whose\n"
    "clicks are counted in COUNTER-FOLDER), and ends when its window closes. Without a mode, or with\n"
    "another word, it prints one line and ends.\n";

}  // namespace

int main(int argc, char** argv) {
  // The mode word is the first argument; these two answer before anything starts.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("VopNotifier %s\n", VOP_VERSION);
    return 0;
  }
  vop::platform::Storyboard::add(notifier::makeMainStoryboard());
  return vop::platform::applicationMain(argc, argv, [] { return std::make_shared<notifier::AppDelegate>(); });
}
