// Fuzzes parse_location_path: any text compiles into steps whose predicates
// are never null, or is refused with std::invalid_argument for nesting past
// kMaxQueryDepth; no other exception may leave. Compiling twice gives the
// same shape, since the parser keeps no state.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_check.h"
#include "xpath/expr.h"
#include "xpath/path_parser.h"

using morvaxel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    morvaxel::xpath::LocationPath path =
        morvaxel::xpath::parse_location_path(text);
    morvaxel::xpath::LocationPath again =
        morvaxel::xpath::parse_location_path(text);
    check(path.absolute == again.absolute &&
              path.steps.size() == again.steps.size(),
          "compiling twice differs");
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
      const morvaxel::xpath::Step& step = path.steps[i];
      check(step.axis == again.steps[i].axis &&
                step.test == again.steps[i].test &&
                step.test_name == again.steps[i].test_name &&
                step.predicates.size() == again.steps[i].predicates.size(),
            "compiling twice differs");
      check(step.test_name.size() <= text.size(), "name longer than the text");
      for (const auto& predicate : step.predicates) {
        check(predicate != nullptr, "null predicate");
      }
    }
  } catch (const std::invalid_argument&) {
    // Nesting past kMaxQueryDepth: the one refusal allowed.
  }
  return 0;
}
