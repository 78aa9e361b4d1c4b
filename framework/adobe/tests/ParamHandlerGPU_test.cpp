// The GPU path's parameter handler over the host library's render node: read-only views, kept
// views, the kept clip path and the instance's analysis object; and the account handler's factory.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeHost.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobeParamSettingHandlerGPU.h"
#include "framework/adobe/AdobePtrData.h"
#include "framework/adobe/EffectMain.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "vop/host/Host.h"

namespace {

using namespace zenoth::framework::adobe;
namespace P = ParamIndex;

FxErr dataEntry(void* inPtr, FxPluginDataCallback callback, const FxBasicSuite*, const char*, const char*) {
  return pluginDataEntry(inPtr, callback);
}

// One set-up instance of the effect in the host library.
struct Instance {
  vop::host::Host host;
  std::int32_t id = 0;
  Instance() {
    host.attach(dataEntry, effectMain);
    EXPECT_EQ(host.globalSetup().err, 0);
    EXPECT_EQ(host.paramsSetup().err, 0);
    id = host.newInstance();
    EXPECT_EQ(host.sequenceSetup(id).err, 0);
  }
  // The global set-down too: the plug-in would otherwise keep this host's suites past its end.
  ~Instance() {
    host.sequenceSetdown(id);
    host.globalSetdown();
  }
  // A hidden text as stored: a 32-bit count that includes the terminating zero, then the text.
  void storeText(std::int32_t index, const std::string& text, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(4 + text.size() + 1, 0);
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, text.data(), text.size());
    ASSERT_TRUE(host.setHandleBytes(host.param(id, index).u.arb.value, bytes));
  }
  void storeText(std::int32_t index, const std::string& text) {
    storeText(index, text, static_cast<std::uint32_t>(text.size() + 1));
  }
  std::shared_ptr<AdobeParamSettingHandlerGPU> handler(AdobePtrData* record = nullptr) {
    return std::make_shared<AdobeParamSettingHandlerGPU>(host.videoSegmentSuite(), vop::host::Host::effectNode(id),
                                                         record);
  }
};

TEST(ParamHandlerGPU, ViewsReadTheRenderNodeAndWriteNothing) {
  Instance inst;
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::STABILIZE_APPLY, 1));
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::STABILIZE_MODE, 2));
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::STABILIZE_AUTO, 0.25));
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::ROTATE, 90));
  auto h = inst.handler();

  EXPECT_TRUE(h->stabilizeApply()->get());
  EXPECT_EQ(h->stabilizeMode()->get(), 2);  // as the node reports it, not an index from 0
  EXPECT_DOUBLE_EQ(h->stabilizeAutoCropping()->getVal(), 0.25);
  EXPECT_EQ(h->rotate()->get(), 90);
  EXPECT_EQ(h->markpointsStartFrame()->get(), 0);  // unbound

  // Nothing is written, and every view stays visible and not editable.
  EXPECT_FALSE(h->stabilizeApply()->set(false));
  EXPECT_FALSE(h->stabilizeAutoCropping()->setVal(0.5));
  EXPECT_FALSE(h->rotate()->set(180));
  EXPECT_FALSE(h->stabilizeApply()->setEditable(true));
  EXPECT_TRUE(h->stabilizeApply()->getVisible());
  EXPECT_FALSE(h->stabilizeApply()->getEditable());
  EXPECT_TRUE(h->stabilizeApply()->get());
  EXPECT_EQ(inst.host.param(inst.id, P::ROTATE).u.fs.value, 90.0);

  // The same view is handed out again; the views the GPU path has no use for are empty.
  EXPECT_EQ(h->stabilizeApply(), h->stabilizeApply());
  EXPECT_EQ(h->analyzeButton(), nullptr);
  EXPECT_EQ(h->stabilizeGroup(), nullptr);
  EXPECT_EQ(h->versionString(), nullptr);
  EXPECT_FALSE(h->isExportingProcess()->get());

  // A query that fails (a node the host does not know) reads zero values; the slider's range is
  // 0 to 1 whatever the parameter's.
  AdobeParamSettingHandlerGPU lost(inst.host.videoSegmentSuite(), vop::host::Host::effectNode(inst.id + 100), nullptr);
  EXPECT_FALSE(lost.stabilizeApply()->get());
  EXPECT_EQ(lost.stabilizeAutoCropping()->getVal(), 0.0);
  EXPECT_EQ(lost.stabilizeAutoCropping()->getMin(), 0.0);
  EXPECT_EQ(lost.stabilizeAutoCropping()->getMax(), 1.0);
  EXPECT_EQ(lost.rotate()->get(), 0);
}

TEST(ParamHandlerGPU, ClipPathIsKeptAnalyzedPathReadAfresh) {
  Instance inst;
  inst.storeText(P::CLIP_PATH, "/clips/A001.MXF");
  inst.storeText(P::ANALYZED_CLIP_PATH, "/clips/first.MXF");
  auto h = inst.handler();
  EXPECT_EQ(h->clipPath()->get(), "/clips/A001.MXF");
  EXPECT_EQ(h->analyzedClipPath()->get(), "/clips/first.MXF");

  inst.storeText(P::CLIP_PATH, "/clips/B002.MP4");
  inst.storeText(P::ANALYZED_CLIP_PATH, "/clips/second.MXF");
  EXPECT_EQ(h->clipPath()->get(), "/clips/A001.MXF");  // kept for the handler's life
  EXPECT_EQ(h->analyzedClipPath()->get(), "/clips/second.MXF");
  EXPECT_EQ(inst.handler()->clipPath()->get(), "/clips/B002.MP4");

  // set changes what later reads give, and nothing in the host.
  EXPECT_TRUE(h->clipPath()->set("/elsewhere.MP4"));
  EXPECT_EQ(h->clipPath()->get(), "/elsewhere.MP4");
  EXPECT_EQ(inst.handler()->clipPath()->get(), "/clips/B002.MP4");
}

TEST(ParamHandlerGPU, EmptyStoredTextIsAskedAgain) {
  Instance inst;
  inst.storeText(P::CLIP_PATH, "", 1);  // only the terminating zero
  auto h = inst.handler();
  EXPECT_EQ(h->clipPath()->get(), "");
  inst.storeText(P::CLIP_PATH, "/clips/late.MXF");
  EXPECT_EQ(h->clipPath()->get(), "/clips/late.MXF");
  // A count beyond the stored text ends at the text's terminating zero.
  inst.storeText(P::ANALYZED_CLIP_PATH, "/short.MXF", 4000);
  EXPECT_EQ(h->analyzedClipPath()->get(), "/short.MXF");
}

TEST(ParamHandlerGPU, InstanceUsesTheAnalysisObjectOfItsClipNow) {
  int made = 0;
  AnalysisObjects::setFactory([&](const std::string&) {
    ++made;
    return tamsa_ofx::CreateKvTamsaPlugin();
  });
  {
    Instance inst;
    inst.storeText(P::CLIP_PATH, "/clips/one.MXF");
    AdobePtrData record;
    const auto first = inst.handler(&record)->getKvTamsaPlugin();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(inst.handler(&record)->getKvTamsaPlugin(), first);  // the same clip: the same object
    EXPECT_EQ(made, 1);
    // The host gave the instance another clip: that clip's object, never the first clip's (which
    // would analyse, or correct with, the clip the instance no longer has).
    inst.storeText(P::CLIP_PATH, "/clips/two.MXF");
    const auto second = inst.handler(&record)->getKvTamsaPlugin();
    EXPECT_NE(second, first);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(record.getAnalysisPlugin(), second);
    EXPECT_EQ(inst.handler()->getVulkanBufferManagerPtr(), nullptr);  // no record: no GPU objects
  }
  AnalysisObjects::setFactory(nullptr);
}

TEST(ParamHandlerGPU, MagnificationsAsTheParameterArrayHandler) {
  Instance inst;
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::STABILIZE_MODE, 2));  // manual
  ASSERT_TRUE(inst.host.setParamValue(inst.id, P::STABILIZE_MANUAL, 0.5));
  auto h = inst.handler();
  EXPECT_DOUBLE_EQ(h->getStabilizeMagnification(), 3.0 * 0.5 + 1.0);
}

TEST(AccountHandlerFactory, ANewHandlerForEveryCall) {
  fakehost::Call call;
  const auto a = AdobeUsecases2::getAccountSetting(&call.in, &call.out, call.paramArray(true));
  const auto b = AdobeUsecases2::getAccountSetting(&call.in, &call.out, call.paramArray(true));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  ASSERT_TRUE(a->accountID()->set("someone@example.com"));
  EXPECT_EQ(b->accountID()->get(), "someone@example.com");  // both over the same call's parameters
}

}  // namespace
