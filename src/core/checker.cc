// One forward pass: memchr jumps from '<' to '<', so text costs next to
// nothing, and every construct is skipped to its terminator with memchr for
// '>' (or for the closing quote of an attribute value). Open tag names are
// kept as views into the input, which outlives the call, so the only
// allocations are the stack itself and the messages.
#include "core/checker.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace morvaxel {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

enum : std::uint8_t {
  kEndsEndName = 1,    // '>' and the six whitespace bytes
  kEndsStartName = 2,  // those plus '/'
  kTagStop = 4,        // '/' '>' '"' '\'': bytes a start tag's tail stops at
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '>'}) {
    t[c] |= kEndsEndName | kEndsStartName;
  }
  t['/'] |= kEndsStartName;
  for (unsigned char c : {'/', '>', '"', '\''}) t[c] |= kTagStop;
  return t;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

bool has_class(char c, std::uint8_t cls) {
  return (kClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

// Index of the first `c` in xml[from..), or kNotFound.
std::size_t find_byte(std::string_view xml, std::size_t from, char c) {
  if (from >= xml.size()) return kNotFound;
  const void* hit = std::memchr(xml.data() + from, c, xml.size() - from);
  if (hit == nullptr) return kNotFound;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - xml.data());
}

// Index just past the first occurrence of `terminator` that starts at `from`
// or later, or kNotFound. The terminator ends in its only '>', so each
// occurrence is found through its '>' with memchr.
std::size_t skip_past(std::string_view xml, std::size_t from,
                      std::string_view terminator) {
  std::size_t lead = terminator.size() - 1;
  for (std::size_t i = from + lead;;) {
    std::size_t gt = find_byte(xml, i, '>');
    if (gt == kNotFound) return kNotFound;
    if (std::memcmp(xml.data() + gt - lead, terminator.data(), lead) == 0) {
      return gt + 1;
    }
    i = gt + 1;
  }
}

// End of the name starting at `from`: the first byte of class `stop`, or the
// end of the input.
std::size_t name_end(std::string_view xml, std::size_t from,
                     std::uint8_t stop) {
  std::size_t i = from;
  while (i < xml.size() && !has_class(xml[i], stop)) ++i;
  return i;
}

// Index of the '/' or '>' that ends a start tag whose name ends at `from`,
// or kNotFound. Quoted attribute values are stepped over whole, so a URL or a
// comparison inside a value does not end the tag; an unclosed quote runs to
// the end of the input.
std::size_t find_start_tag_end(std::string_view xml, std::size_t from) {
  std::size_t i = from;
  while (i < xml.size()) {
    char c = xml[i];
    if (!has_class(c, kTagStop)) {
      ++i;
    } else if (c == '/' || c == '>') {
      return i;
    } else {
      std::size_t close = find_byte(xml, i + 1, c);
      if (close == kNotFound) return kNotFound;
      i = close + 1;
    }
  }
  return kNotFound;
}

// Index just past the '>' that ends a document type declaration whose
// keyword starts at `from`, or kNotFound. Brackets are counted, as the parser
// counts them, so the markup declarations of an internal subset (which hold
// '<' and '>' of their own) are never read as tags. Kept out of the tag
// loop, which a document holds one of at most.
[[gnu::noinline, gnu::cold]] std::size_t skip_doctype(std::string_view xml,
                                                      std::size_t from) {
  int brackets = 0;
  for (std::size_t k = from; k < xml.size(); ++k) {
    const char c = xml[k];
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      return k + 1;
    }
  }
  return kNotFound;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

std::vector<std::string> check_well_formed(std::string_view xml,
                                           const Interrupt* interrupt) {
  InterruptCounter work(interrupt);
  std::vector<std::string> messages;
  std::vector<std::string_view> open;
  const std::size_t n = xml.size();
  std::size_t pos = 0;
  // Each pass of the loop moves forward, and its work grows with the bytes
  // it passes, so the checker polls by position: one comparison a tag. Even
  // a run of the shortest tags passes kPollBytes in about a millisecond.
  constexpr std::size_t kPollBytes = std::size_t{256} << 10;
  std::size_t next_poll = kPollBytes;
  while (pos < n) {
    if (pos >= next_poll) [[unlikely]] {
      work.tick(InterruptCounter::kStride);
      next_poll = pos + kPollBytes;
    }
    pos = find_byte(xml, pos, '<');
    if (pos == kNotFound || pos + 1 == n) break;
    const char c = xml[pos + 1];
    if (c == '?') {
      pos = skip_past(xml, pos + 1, "?>");
    } else if (c == '!') {
      if (pos + 2 < n && xml[pos + 2] == '-') {
        pos = skip_past(xml, pos + 3, "-->");
      } else if (xml.substr(pos + 2, 7) == "[CDATA[") {
        pos = skip_past(xml, pos + 9, "]]>");
      } else if (pos + 8 < n && (xml.substr(pos + 2, 7) == "DOCTYPE" ||
                                 xml.substr(pos + 2, 7) == "doctype")) {
        pos = skip_doctype(xml, pos + 2);
      } else {
        std::size_t gt = find_byte(xml, pos + 2, '>');
        pos = gt == kNotFound ? kNotFound : gt + 1;
      }
    } else if (c == '/') {
      // A '/' belongs to an end tag's name: "</a/>" closes "a/", not "a".
      std::size_t end = name_end(xml, pos + 2, kEndsEndName);
      std::string_view name = xml.substr(pos + 2, end - (pos + 2));
      std::size_t gt = find_byte(xml, end, '>');
      if (open.empty()) {
        messages.push_back(
            join({"End tag </", name, "> without matching start tag"}));
      } else {
        // A mismatch still closes the innermost tag, so one stray end tag
        // does not cascade into a mismatch for every tag after it.
        if (open.back() != name) {
          messages.push_back(join({"Mismatched tags: expected </", open.back(),
                                   ">, got </", name, ">"}));
        }
        open.pop_back();
      }
      pos = gt == kNotFound ? kNotFound : gt + 1;
    } else {
      std::size_t end = name_end(xml, pos + 1, kEndsStartName);
      std::string_view name = xml.substr(pos + 1, end - (pos + 1));
      std::size_t stop = find_start_tag_end(xml, end);
      if (stop == kNotFound || xml[stop] == '>') {
        if (!name.empty()) open.push_back(name);
        pos = stop == kNotFound ? kNotFound : stop + 1;
      } else if (stop + 1 < n && xml[stop + 1] == '>') {
        pos = stop + 2;  // self-closing
      } else {
        pos = stop + 1;  // a stray '/' drops the tag
      }
    }
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    messages.push_back(join({"Unclosed tag: <", *it, ">"}));
  }
  return messages;
}

}  // namespace morvaxel
