// Decoding of entity and character references in a value: the five
// predefined entities (&lt; &gt; &amp; &quot; &apos;) and decimal or
// hexadecimal character references (&#60; &#x3C;). Values are stored raw by
// default; this serves the parse mode that stores decoded values instead.
#ifndef MORVAXEL_CORE_REFERENCES_H_
#define MORVAXEL_CORE_REFERENCES_H_

#include <string_view>

#include "core/document.h"

namespace morvaxel {

// Appends `raw` to `out` with every predefined entity and every character
// reference to a character that XML allows replaced by its UTF-8 encoding.
// Anything else starting with '&' (an undeclared entity such as &nbsp;, a
// reference without its ';', &#0;, a surrogate, a code point above
// U+10FFFF) is copied as written, so nothing is lost. The output is never
// longer than `raw`. Throws std::bad_alloc when `out` cannot grow.
void append_decoded(std::string_view raw, TextBuffer& out);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_REFERENCES_H_
