// The media path of an instance as the host library's render graph gives it.
#include <gtest/gtest.h>

#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/EffectMain.h"
#include "vop/host/Host.h"

namespace {

using zenoth::framework::adobe::AdobeEffectUtil;

std::string g_path;
bool g_imported = false;

FxErr dataEntry(void* inPtr, FxPluginDataCallback callback, const FxBasicSuite*, const char*, const char*) {
  return zenoth::framework::adobe::pluginDataEntry(inPtr, callback);
}

// The plug-in, with one command of this test's own that asks for the media path.
FxErr probe(std::int32_t cmd, FxInData* in, FxOutData* out, FxParamDef* params[], FxLayer* layer, void* extra) {
  if (cmd == 99) {
    g_imported = false;
    g_path = AdobeEffectUtil::getMediaPath(in, out, &g_imported);
    return FX_ERR_NONE;
  }
  return zenoth::framework::adobe::effectMain(cmd, in, out, params, layer, extra);
}

TEST(HostGraph, EachInstanceFindsItsOwnClip) {
  vop::host::Host host;
  host.attach(dataEntry, probe);
  vop::host::ClipInfo a, b;
  a.path = "/clips/A001.MXF";
  a.streamData = std::string(1864, 'Q');
  b.path = "/clips/B002.MP4";
  const std::int32_t first = host.newInstance(a), second = host.newInstance(b);
  ASSERT_EQ(host.command(99, first).err, 0);
  EXPECT_EQ(g_path, a.path);
  EXPECT_TRUE(g_imported);
  ASSERT_EQ(host.command(99, second).err, 0);
  EXPECT_EQ(g_path, b.path);
  EXPECT_FALSE(g_imported);
  host.setSuiteAvailable(FX_VIDEO_SEGMENT_SUITE, false);
  ASSERT_EQ(host.command(99, first).err, 0);
  EXPECT_EQ(g_path, "");
}

}  // namespace
