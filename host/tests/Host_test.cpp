// The host's side of the interface, driven by a small plug-in written here.
#include "vop/host/Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace vop::host;

namespace {

// Given with the arbitrary parameter's declaration; the host has to bring it back in each
// arbitrary-data call.
constexpr std::uint64_t kRefcon = 77;

// What the test plug-in does for a command; set by each test.
std::function<FxErr(std::int32_t, FxInData*, FxOutData*, FxParamDef**, void*)> g_behaviour;

// Null when the suite is refused, whatever the error, so tests can simply compare the pointer.
const void* acquire(const FxInData* in, const char* name, std::int32_t version) {
  const void* suite = nullptr;
  return in->basic->acquire_suite(name, version, &suite) == FX_ERR_NONE ? suite : nullptr;
}

// Arbitrary data of the test plug-in: the bytes of a handle, copied as they are.
FxErr arbitrary(FxInData* in, FxArbitraryExtra* r) {
  // A wrong refcon makes the call fail, which shows up in the tests as missing or wrong data.
  if (r->refcon != kRefcon) return FX_ERR_INTERNAL;
  const FxUtilCallbacks* u = in->utils;
  // The copy gets a new handle of the source's size, so source and copy can be disposed of
  // separately.
  auto copyInto = [&](FxHandle src, FxHandle* dst) {
    const std::uint64_t n = u->get_handle_size(src);
    *dst = u->new_handle(n);
    std::memcpy(u->lock_handle(*dst), u->lock_handle(src), n);
    u->unlock_handle(src);
    u->unlock_handle(*dst);
  };
  switch (r->which_function) {
    // Eight bytes, the size of the declared default: seven letters and the terminator.
    case FX_ARB_NEW: *r->u.new_func.arbP = u->new_handle(8); return 0;
    case FX_ARB_DISPOSE: u->dispose_handle(r->u.dispose_func.arb); return 0;
    case FX_ARB_COPY: copyInto(r->u.copy_func.src, r->u.copy_func.dstP); return 0;
    case FX_ARB_FLAT_SIZE:
      *r->u.flat_size_func.flat_sizeP = static_cast<std::uint32_t>(u->get_handle_size(r->u.flat_size_func.arb));
      return 0;
    case FX_ARB_FLATTEN:
      std::memcpy(r->u.flatten_func.flat_data, u->lock_handle(r->u.flatten_func.arb), r->u.flatten_func.buf_size);
      u->unlock_handle(r->u.flatten_func.arb);
      return 0;
    case FX_ARB_UNFLATTEN:
      *r->u.unflatten_func.arbP = u->new_handle(r->u.unflatten_func.buf_size);
      std::memcpy(u->lock_handle(*r->u.unflatten_func.arbP), r->u.unflatten_func.flat_data,
                  r->u.unflatten_func.buf_size);
      u->unlock_handle(*r->u.unflatten_func.arbP);
      return 0;
    // Functions the tests have no need of are answered as done.
    default: return 0;
  }
}

// Declares three parameters, which get the indices 1 to 3 because index 0 is the input layer. The
// tests address them by index, so their order matters.
FxErr declare(FxInData* in) {
  char text[32];
  FxParamDef def{};
  def.param_type = FX_PARAM_FLOAT_SLIDER;
  std::strcpy(def.name, "Amount");
  def.id = 10;
  def.u.fs = {0.25, 0.0f, 1.0f, 0.0f, 1.0f, 0.25f, 3, 0, 0.05f, 0};
  if (FxErr e = in->inter->add_param(in->effect_ref, -1, &def)) return e;
  def = {};
  def.param_type = FX_PARAM_POPUP;
  std::strcpy(def.name, "Mode");
  def.id = 11;
  std::strcpy(text, "A|B|C");
  def.u.pd = {2, 3, 2, text};
  if (FxErr e = in->inter->add_param(in->effect_ref, -1, &def)) return e;
  std::strcpy(text, "overwritten");  // the host kept its own copy
  def = {};
  def.param_type = FX_PARAM_ARBITRARY;
  std::strcpy(def.name, "Data");
  def.id = 12;
  def.u.arb.refcon = kRefcon;
  // The literal default with its terminator fills the eight bytes exactly.
  def.u.arb.dflt = in->utils->new_handle(8);
  std::memcpy(in->utils->lock_handle(def.u.arb.dflt), "default", 8);
  in->utils->unlock_handle(def.u.arb.dflt);
  if (FxErr e = in->inter->add_param(in->effect_ref, -1, &def)) return e;
  FxCustomUIInfo ui{FX_CUSTOM_UI_EFFECT_WINDOW};
  return in->inter->register_ui(in->effect_ref, &ui);
}

// Arbitrary-data calls and parameter set-up are answered here for every test; only the other
// commands reach g_behaviour, and they succeed when it is empty.
FxErr effectMain(std::int32_t cmd, FxInData* in, FxOutData* out, FxParamDef* params[], FxLayer*, void* extra) {
  if (cmd == FX_CMD_ARBITRARY_CALLBACK) return arbitrary(in, static_cast<FxArbitraryExtra*>(extra));
  if (cmd == FX_CMD_PARAMS_SETUP) {
    // Three declared parameters and the input layer, which the plug-in does not add itself.
    out->num_params = 4;
    return declare(in);
  }
  return g_behaviour ? g_behaviour(cmd, in, out, params, extra) : 0;
}

FxErr dataEntry(void* p, FxPluginDataCallback cb, const FxBasicSuite*, const char*, const char*) {
  return cb(p, "Test", "Test", "Tests", "EffectMain", FX_PLUGIN_KIND_EFFECT, 13, 17, 0);
}

// Attaches the two entry functions directly, with no bundle on disk, and runs parameter set-up so
// that each test begins with a declared plug-in.
struct HostTest : ::testing::Test {
  HostTest() {
    g_behaviour = nullptr;
    host.attach(dataEntry, effectMain);
    EXPECT_EQ(host.paramsSetup().numParams, 4);
  }
  // The host member is destroyed after this body. Clearing the behaviour first keeps commands sent
  // during that from reaching a lambda whose captured locals are gone.
  ~HostTest() override { g_behaviour = nullptr; }
  std::string arbText(std::int32_t id, bool dflt = false) {
    const FxParamDef p = host.param(id, 3);
    const auto bytes = host.handleBytes(dflt ? p.u.arb.dflt : p.u.arb.value);
    // Going through c_str cuts the text at its first zero byte, so the eight stored bytes compare
    // equal to the seven letters.
    return std::string(bytes.begin(), bytes.end()).c_str();
  }
  Host host;
};

TEST_F(HostTest, KeepsItsOwnCopiesOfTheDeclaration) {
  const auto declared = host.declaredParams();
  ASSERT_EQ(declared.size(), 4u);
  EXPECT_EQ(declared[0].param_type, FX_PARAM_LAYER);
  // The plug-in overwrote its text buffer after add_param, so this holds only if the host copied
  // the string.
  EXPECT_STREQ(declared[2].u.pd.names, "A|B|C");
  EXPECT_TRUE(host.customUiRegistered());
  EXPECT_EQ(host.registerPlugin(), 0);
  EXPECT_EQ(host.registration().name, "Test");
}

TEST_F(HostTest, InstancesGetTheirOwnValuesThroughThePlugin) {
  const std::int32_t a = host.newInstance(), b = host.newInstance();
  EXPECT_NE(a, b);
  EXPECT_EQ(arbText(a), "default");
  EXPECT_EQ(arbText(a, true), "default");
  // Separate handles, although the contents are equal: neither another instance nor the
  // declaration may share an instance's data.
  EXPECT_NE(host.param(a, 3).u.arb.value, host.param(b, 3).u.arb.value);
  EXPECT_NE(host.param(a, 3).u.arb.value, host.declaredParams()[3].u.arb.dflt);
  const std::size_t handles = host.liveHandles();
  host.deleteInstance(b);
  EXPECT_EQ(host.liveHandles(), handles - 2);  // value and default given back through the plug-in
}

TEST_F(HostTest, KeepsOnlyValuesFlaggedAsChanged) {
  const std::int32_t id = host.newInstance();
  g_behaviour = [](std::int32_t cmd, FxInData*, FxOutData*, FxParamDef** params, void*) {
    // Other commands must leave the parameters alone, or the test could not tell which one made
    // the change.
    if (cmd != FX_CMD_USER_CHANGED_PARAM) return 0;
    params[1]->u.fs.value = 0.75;
    params[1]->change_flags = FX_CHANGE_FLAG_CHANGED_VALUE;
    params[2]->u.pd.value = 3;  // not flagged: not kept
    return 0;
  };
  EXPECT_EQ(host.userChangedParam(id, 1).err, 0);
  EXPECT_EQ(host.param(id, 1).u.fs.value, 0.75);
  // Still the declared 2, not the unflagged 3.
  EXPECT_EQ(host.param(id, 2).u.pd.value, 2);
}

// The plug-in checks out the arbitrary parameter, gives it a new default, flag and name, and
// passes it to update_param_ui before checking it in. Only the default changes; the current value
// keeps its text.
TEST_F(HostTest, CheckedOutParametersReachTheHostThroughUpdateParamUI) {
  const std::int32_t id = host.newInstance();
  g_behaviour = [](std::int32_t cmd, FxInData* in, FxOutData*, FxParamDef**, void*) -> FxErr {
    if (cmd != FX_CMD_UPDATE_PARAMS_UI) return 0;
    auto* utils =
        static_cast<const FxParamUtilsSuite*>(acquire(in, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION));
    FxParamDef p{};
    if (FxErr e = in->inter->checkout_param(in->effect_ref, 3, 0, in->time_step, in->time_scale, &p)) return e;
    FxHandle fresh = in->utils->new_handle(8);
    std::memcpy(in->utils->lock_handle(fresh), "written", 8);
    in->utils->unlock_handle(fresh);
    p.u.arb.dflt = fresh;
    p.change_flags = FX_CHANGE_FLAG_CHANGED_VALUE;
    p.ui_flags |= FX_PUI_INVISIBLE;
    std::strcpy(p.name, "Renamed");
    utils->update_param_ui(in->effect_ref, 3, &p);
    in->inter->checkin_param(in->effect_ref, &p);
    // An index that does not exist must be refused with this very error. Any other answer returns
    // 1, which the check on updateParamsUI reports.
    return in->inter->checkout_param(in->effect_ref, 99, 0, 1, 1, &p) == FX_ERR_INVALID_INDEX ? 0 : 1;
  };
  const std::size_t handles = host.liveHandles();
  EXPECT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(arbText(id, true), "written");
  EXPECT_EQ(arbText(id), "default");
  EXPECT_STREQ(host.param(id, 3).name, "Renamed");
  EXPECT_TRUE(host.param(id, 3).ui_flags & FX_PUI_INVISIBLE);
  EXPECT_EQ(host.outstandingCheckouts(), 0u);
  // One handle was made for the new default and one freed for the old, so the count is level.
  EXPECT_EQ(host.liveHandles(), handles);  // the replaced default was freed
}

TEST_F(HostTest, SuitesCanBeMadeToFail) {
  struct Seen {
    bool utility, fault;
  } seen{};
  // Runs for each sequenceSetup below and overwrites seen, so the expectations always describe the
  // latest call.
  g_behaviour = [&seen](std::int32_t, FxInData* in, FxOutData*, FxParamDef**, void*) {
    seen.utility = acquire(in, FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION) != nullptr;
    seen.fault = acquire(in, FX_TEST_FAULT_SUITE, FX_TEST_FAULT_SUITE_VERSION) != nullptr;
    EXPECT_EQ(acquire(in, FX_UTILITY_SUITE, 7), nullptr);  // versions must match
    return 0;
  };
  const std::int32_t id = host.newInstance();
  host.sequenceSetup(id);
  EXPECT_TRUE(seen.utility);
  EXPECT_FALSE(seen.fault);  // offered only once a fault is set
  // The second round reverses both answers: the utility suite is withdrawn, and setting a fault
  // brings in the fault suite.
  host.setSuiteAvailable(FX_UTILITY_SUITE, false);
  host.setTestFault(FX_CMD_RENDER, FX_TEST_FAULT_STD_EXCEPTION);
  host.sequenceSetup(id);
  EXPECT_FALSE(seen.utility);
  EXPECT_TRUE(seen.fault);
}

TEST_F(HostTest, AddParamOutsideParameterSetUpIsRefused) {
  // Starts as success, so the check below also fails if the plug-in was never called.
  FxErr answer = 0;
  g_behaviour = [&answer](std::int32_t, FxInData* in, FxOutData*, FxParamDef**, void*) {
    FxParamDef def{};
    def.param_type = FX_PARAM_CHECKBOX;
    answer = in->inter->add_param(in->effect_ref, -1, &def);
    return 0;
  };
  host.sequenceSetup(host.newInstance());
  EXPECT_NE(answer, 0);
  EXPECT_EQ(host.declaredParams().size(), 4u);
}

TEST_F(HostTest, SaveAndRestoreKeepValuesArbitraryDataAndSequenceData) {
  g_behaviour = [](std::int32_t cmd, FxInData* in, FxOutData* out, FxParamDef**, void*) {
    if (cmd == FX_CMD_SEQUENCE_SETUP) {
      // Three bytes without a terminator, which is why the test compares by length further down.
      out->sequence_data = in->utils->new_handle(3);
      std::memcpy(in->utils->lock_handle(out->sequence_data), "seq", 3);
      in->utils->unlock_handle(out->sequence_data);
    }
    return 0;
  };
  const std::int32_t id = host.newInstance();
  ASSERT_EQ(host.sequenceSetup(id).err, 0);
  ASSERT_TRUE(host.setParamValue(id, 1, 0.5));
  ASSERT_TRUE(host.setParamValue(id, 2, 3));
  // The refused value must leave the earlier 3 in place, as the restored instance shows.
  EXPECT_FALSE(host.setParamValue(id, 2, 4));  // no fourth item
  SavedInstance saved;
  ASSERT_EQ(host.save(id, saved), 0);
  std::int32_t restored = 0;
  ASSERT_EQ(host.restore(saved, restored), 0);
  // Restoring makes a new instance beside the saved one.
  EXPECT_NE(restored, id);
  EXPECT_EQ(host.param(restored, 1).u.fs.value, 0.5);
  EXPECT_EQ(host.param(restored, 2).u.pd.value, 3);
  EXPECT_EQ(arbText(restored), "default");
  const auto seq = host.handleBytes(host.sequenceData(restored));
  EXPECT_EQ(std::string(seq.begin(), seq.end()), "seq");

  // The declared id at this index is 10, so the saved list no longer matches and the restore must
  // be refused.
  saved.params[1].def.id = 99;  // a project of another parameter list
  EXPECT_NE(host.restore(saved, restored), 0);
}

TEST(HostProcess, OneHostAtATime) {
  Host first;
  EXPECT_EQ(Host::current(), &first);
  // The first host is still alive here, and the constructor of the second reports that by
  // throwing.
  EXPECT_THROW(Host second, std::logic_error);
}

TEST(HostProcess, LoadRefusesWhatIsNotAPluginBundle) {
  Host host;
  std::string error;
  // An existing directory without the .plugin extension. The paths are built from TMPDIR, so the
  // test needs that variable set.
  EXPECT_FALSE(host.load(std::getenv("TMPDIR"), error));
  EXPECT_FALSE(error.empty());
  // Laid out the way PluginBundle::executablePath expects, so that the file is found and its
  // contents are what fails.
  const auto fake = std::filesystem::path(std::getenv("TMPDIR")) / "fake.plugin" / "Contents" / "MacOS";
  std::filesystem::create_directories(fake);
  std::ofstream(fake / "fake") << "not an ELF file";
  // Going up twice from MacOS gives the fake.plugin directory itself.
  EXPECT_FALSE(host.load(fake.parent_path().parent_path(), error));
  // After the failed loads there is no plug-in to call, and a command has to answer with an error.
  EXPECT_EQ(host.command(FX_CMD_ABOUT).err, FX_ERR_BAD_CALLBACK_PARAM);
}

}  // namespace
