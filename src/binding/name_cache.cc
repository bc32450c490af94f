// A hit costs a tag lookup and a short comparison of bytes in the source; a
// miss decodes the name as before and keeps it.
#include "binding/name_cache.h"

#include <cstring>
#include <string_view>

#include "binding/text_codec.h"

namespace morvaxel::binding {

NameCache::~NameCache() {
  for (Slot& slot : slots_) Py_XDECREF(slot.str);
}

namespace {

// Names are short: a byte loop beats a call to memcmp.
bool same_bytes(const char* a, const char* b, std::uint32_t length) {
  if (a == b) return true;
  if (length > 16) return std::memcmp(a, b, length) == 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

PyObject* NameCache::name(const Node& n) {
  std::uint8_t tag = node_name_tag(n);
  if (tag == 0) tag = name_tag(n.name, n.name_length);
  Slot* pair = &slots_[2 * static_cast<std::size_t>(tag)];
  for (int i = 0; i < 2; ++i) {
    const Slot& slot = pair[i];
    if (slot.str != nullptr && slot.length == n.name_length &&
        same_bytes(slot.bytes, n.name, n.name_length)) {
      Py_INCREF(slot.str);
      return slot.str;
    }
  }
  PyObject* str = decode_utf8(std::string_view(n.name, n.name_length));
  if (str == nullptr) return nullptr;
  Slot& victim = pair[older_[tag]];
  older_[tag] ^= 1;
  Py_XDECREF(victim.str);
  Py_INCREF(str);
  victim = {n.name, n.name_length, str};
  return str;
}

}  // namespace morvaxel::binding
