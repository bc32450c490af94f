// Fuzzes check_well_formed: any bytes give messages of the three documented
// forms only, the "Unclosed tag" ones last, and text without '<' gives none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/checker.h"
#include "fuzz_check.h"

using morvaxel::fuzz::check;

namespace {

// substr clamps its count, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test has to come first: for a shorter string the subtraction would wrap and substr
  // would throw.
  return s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> messages = morvaxel::check_well_formed(xml);

  bool unclosed_seen = false;
  for (const std::string& m : messages) {
    bool unclosed = starts_with(m, "Unclosed tag: <") && ends_with(m, ">");
    bool stray = starts_with(m, "End tag </") &&
                 ends_with(m, "> without matching start tag");
    bool mismatch = starts_with(m, "Mismatched tags: expected </") &&
                    m.find(">, got </") != std::string::npos &&
                    ends_with(m, ">");
    check(unclosed || stray || mismatch, "unknown message form", m);
    // Tested before the flag is updated, so the first unclosed message passes and any other form
    // after it fails.
    check(!unclosed_seen || unclosed, "a message after the unclosed tags", m);
    unclosed_seen = unclosed_seen || unclosed;
    // The mismatch form has 38 fixed characters and two names, hence twice the input size plus a
    // constant; a 10-byte input allows 84.
    check(m.size() <= 2 * size + 64, "message longer than its input allows", m);
  }
  // Empty input takes this branch too, so it must give no messages.
  if (xml.find('<') == std::string_view::npos) {
    check(messages.empty(), "messages for text without markup");
  }
  return 0;
}
