// What qfx says when a name is misspelt: the nearest effect or parameter is suggested.
#include <gtest/gtest.h>

#include <string>

#include "host/module_host.h"
#include "host/params.h"

namespace qfx::host {
namespace {

TEST(Messages, MisspeltNamesGetTheNearestSuggested) {
  const ModuleHost host(QFX_MODULE_PATH);
  struct Case {
    const char* wanted;
    const char* effect;  // null: the name is an effect's; else a parameter of this effect
    const char* hint;    // expected in the message, or null for no suggestion
  } cases[] = {
      {"temprature", nullptr, "(did you mean temperature?)"},
      {"Fireworx", nullptr, "(did you mean fireworks?)"},
      {"light_rays", nullptr, "(did you mean light-ray?)"},
      {"zzz", nullptr, nullptr},
      {"degre", "temperature", "; did you mean degree?"},
      {"bubble-densty", "bubble", "; did you mean bubble-density?"},
      {"3d-dpeth", "fireworks", "; did you mean 3d-depth?"},
      {"colour", "temperature", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::string message;
    if (c.effect == nullptr) {
      ASSERT_LT(host.FindEffect(c.wanted), 0);
      message = UnknownEffect(host, c.wanted);
    } else {
      try {
        FindParam(host.described(host.FindEffect(c.effect)), c.wanted);
        ADD_FAILURE() << "found";
      } catch (const UsageError& e) {
        message = e.message;
      }
    }
    if (c.hint != nullptr)
      EXPECT_NE(message.find(c.hint), std::string::npos) << message;
    else
      EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace qfx::host
