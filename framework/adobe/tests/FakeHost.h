// An in-process stand-in for one host call: the parameter array, check-out and check-in, the
// parameter utility (recording what it was given), handles, and the utility suite's frame rates.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/adobe/AdobeArbitrary.h"
#include "vop/host/FxSuites.h"

namespace fakehost {

struct Block {
  std::vector<std::uint8_t> bytes;
};

inline FxHandle newHandle(std::uint64_t size) {
  return reinterpret_cast<FxHandle>(new Block{std::vector<std::uint8_t>(size)});
}
inline void* lockHandle(FxHandle h) { return h ? reinterpret_cast<Block*>(h)->bytes.data() : nullptr; }
inline void unlockHandle(FxHandle) {}
inline void disposeHandle(FxHandle h) { delete reinterpret_cast<Block*>(h); }
inline std::uint64_t handleSize(FxHandle h) { return h ? reinterpret_cast<Block*>(h)->bytes.size() : 0; }
inline FxErr resizeHandle(std::uint64_t size, FxHandle* h) {
  reinterpret_cast<Block*>(*h)->bytes.resize(size);
  return FX_ERR_NONE;
}

struct Call;
inline Call*& current() {
  static Call* call = nullptr;
  return call;
}

struct Call {
  std::vector<FxParamDef> params;  // index 0: the layer
  std::vector<FxParamDef*> array;
  std::vector<std::int32_t> updates;  // indices handed to the parameter utility
  std::vector<FxHandle> handles;
  std::vector<FxHandle> textHandles;  // made for the parameters' texts
  std::set<FxHandle> handedHandles;   // the parameters' handles the plug-in handed over
  int checkouts = 0;
  std::int64_t clipTicks = 10584000000, timelineTicks = 10584000000;
  bool utilityAvailable = true;
  std::map<std::string, const void*> extraSuites;

  FxInteractCallbacks inter{};
  FxUtilCallbacks utils{};
  FxParamUtilsSuite paramUtils{};
  FxHandleSuite handleSuite{};
  FxUtilitySuite utility{};
  FxBasicSuite basic{};
  FxInData in{};
  FxOutData out{};

  explicit Call(int count = 95) : params(static_cast<std::size_t>(count)) {
    current() = this;
    inter.checkout_param = [](FxEffectRef, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t,
                              FxParamDef* p) {
      Call* c = current();
      if (index < 0 || index >= static_cast<std::int32_t>(c->params.size())) return FxErr{FX_ERR_INVALID_INDEX};
      *p = c->params[static_cast<std::size_t>(index)];
      ++c->checkouts;
      return FxErr{FX_ERR_NONE};
    };
    inter.checkin_param = [](FxEffectRef, FxParamDef*) {
      --current()->checkouts;
      return FxErr{FX_ERR_NONE};
    };
    utils = {newHandle, lockHandle, unlockHandle, disposeHandle, handleSize, resizeHandle, nullptr};
    handleSuite = {newHandle, disposeHandle, lockHandle, unlockHandle, handleSize, resizeHandle};
    paramUtils.update_param_ui = [](FxEffectRef, std::int32_t index, const FxParamDef* def) {
      Call* c = current();
      c->updates.push_back(index);
      // The host takes the handles a written text parameter holds (a new default in place of the
      // old one, also more than once in a call); the call's end frees each once.
      if (def->param_type == FX_PARAM_ARBITRARY) {
        c->handedHandles.insert(def->u.arb.value);
        c->handedHandles.insert(def->u.arb.dflt);
      }
      // A checked-out copy's change reaches the stored parameter, as the host's does.
      FxParamDef& stored = c->params[static_cast<std::size_t>(index)];
      if (def != &stored) {
        if (def->change_flags & FX_CHANGE_FLAG_CHANGED_VALUE) stored = *def;
        stored.ui_flags = def->ui_flags;
      }
      return FxErr{FX_ERR_NONE};
    };
    utility.get_filter_instance_id = [](FxEffectRef, std::int32_t* id) {
      *id = 7;
      return FxErr{FX_ERR_NONE};
    };
    utility.get_containing_timeline_id = [](FxEffectRef, std::int32_t* id) {
      *id = 1;
      return FxErr{FX_ERR_NONE};
    };
    utility.get_clip_ticks_per_frame = [](FxEffectRef, std::int64_t* t) {
      *t = current()->clipTicks;
      return FxErr{FX_ERR_NONE};
    };
    utility.get_timeline_ticks_per_frame = [](FxEffectRef, std::int64_t* t) {
      *t = current()->timelineTicks;
      return FxErr{FX_ERR_NONE};
    };
    basic.acquire_suite = [](const char* name, std::int32_t, const void** suite) {
      Call* c = current();
      const std::string n = name;
      if (n == FX_PARAM_UTILS_SUITE)
        *suite = &c->paramUtils;
      else if (n == FX_HANDLE_SUITE)
        *suite = &c->handleSuite;
      else if (n == FX_UTILITY_SUITE && c->utilityAvailable)
        *suite = &c->utility;
      else if (c->extraSuites.count(n))
        *suite = c->extraSuites[n];
      else
        return FxErr{FX_ERR_MISSING_SUITE};
      return FxErr{FX_ERR_NONE};
    };
    basic.release_suite = [](const char*, std::int32_t) { return FxErr{FX_ERR_NONE}; };
    in.inter = &inter;
    in.utils = &utils;
    in.basic = &basic;
    in.num_params = count;
    in.time_step = 1000;
    in.time_scale = 24000;
    for (FxParamDef& p : params) array.push_back(&p);
  }
  ~Call() {
    for (FxHandle h : handles) disposeHandle(h);
    // The host owns the parameters' handles: the ones it made and the ones the plug-in handed it
    // in place of them (a written default), each freed once.
    std::set<FxHandle> owned(handedHandles);
    owned.insert(textHandles.begin(), textHandles.end());
    for (FxParamDef& p : params) {
      if (p.param_type == FX_PARAM_ARBITRARY) {
        owned.insert(p.u.arb.value);
        owned.insert(p.u.arb.dflt);
      }
    }
    owned.erase(nullptr);
    for (FxHandle h : owned) disposeHandle(h);
    current() = nullptr;
  }
  // The parameter array of the call, or none (views then check parameters out).
  FxParamDef** paramArray(bool present) { return present ? array.data() : nullptr; }

  FxParamDef& slider(int index, double value, float dflt, float min = -1e30f, float max = 1e30f) {
    FxParamDef& p = params[static_cast<std::size_t>(index)];
    p.param_type = FX_PARAM_FLOAT_SLIDER;
    p.u.fs.value = value;
    p.u.fs.dflt = dflt;
    p.u.fs.valid_min = p.u.fs.slider_min = min;
    p.u.fs.valid_max = p.u.fs.slider_max = max;
    return p;
  }
  FxParamDef& check(int index, bool value, bool dflt) {
    FxParamDef& p = params[static_cast<std::size_t>(index)];
    p.param_type = FX_PARAM_CHECKBOX;
    p.u.cb.value = value;
    p.u.cb.dflt = dflt;
    return p;
  }
  FxParamDef& popup(int index, int value) {
    FxParamDef& p = params[static_cast<std::size_t>(index)];
    p.param_type = FX_PARAM_POPUP;
    p.u.pd.value = value;
    return p;
  }
  FxParamDef& text(int index, const std::string& value) {
    FxParamDef& p = params[static_cast<std::size_t>(index)];
    p.param_type = FX_PARAM_ARBITRARY;
    p.u.arb.refcon = zenoth::framework::adobe::kSecretStringRefcon;
    for (FxHandle* h : {&p.u.arb.value, &p.u.arb.dflt}) {
      *h = newHandle(4096);
      textHandles.push_back(*h);
      auto& bytes = reinterpret_cast<Block*>(*h)->bytes;
      const std::uint32_t count = value.empty() ? 0 : static_cast<std::uint32_t>(value.size() + 1);
      std::memcpy(bytes.data(), &count, 4);
      std::memcpy(bytes.data() + 4, value.data(), value.size());
    }
    return p;
  }
};

}  // namespace fakehost
