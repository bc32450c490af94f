// What the fuzz targets share: a failed property prints what broke and
// aborts, which libFuzzer and the replay driver both report as a crash with
// the offending input.
#ifndef MORVAXEL_FUZZ_FUZZ_CHECK_H_
#define MORVAXEL_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace morvaxel::fuzz {

[[noreturn]] inline void fail(std::string_view what,
                              std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()),
                 detail.data());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what,
                  std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

}  // namespace morvaxel::fuzz

#endif  // MORVAXEL_FUZZ_FUZZ_CHECK_H_
