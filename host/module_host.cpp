// The module as qfx loads it: the kit's loader with the command line's path and qfx's hint.
#include "host/module_host.h"

namespace qfx::host {
namespace {

dsp::ModuleSearch Search(const std::string& path) {
  dsp::ModuleSearch s;
  s.path = path;  // --module, else $QFX_MODULE: the command line has read both
  s.environment = dsp::ModuleSearch::Environment::kIgnore;
  return s;
}

}  // namespace

ModuleHost::ModuleHost(const std::string& path) try : dsp::Module(Search(path)) {
} catch (const dsp::Error& e) {
  std::string message = e.what();
  if (message.rfind("cannot load", 0) == 0) message += "\n(use --module PATH or set QFX_MODULE)";
  throw RenderError{message};
}

int ModuleHost::FindEffect(const std::string& name) const {
  const dsp::Effect* e = dsp::Module::FindEffect(name);
  return e == nullptr ? -1 : e->index;
}

std::string EffectAlias(const DspEffectInfo& effect) { return dsp::DescribeEffect(effect).alias; }

}  // namespace qfx::host
