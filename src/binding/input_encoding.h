// The text the parser reads: XML bytes in any encoding become UTF-8 once,
// before parsing, and the document owns the result. UTF-8 input (the common
// case) is neither copied nor scanned: only its first bytes, and its XML
// declaration if it has one, are looked at. A str is already characters and
// passes unchanged.
#ifndef MORVAXEL_BINDING_INPUT_ENCODING_H_
#define MORVAXEL_BINDING_INPUT_ENCODING_H_

#include "binding/xml_text.h"

namespace morvaxel::binding {

// `text` as UTF-8. The encoding comes from a byte-order mark (dropped, never
// text), the byte pattern of '<' or "<?", or the XML declaration's encoding
// name as CPython's codec registry knows it. UTF-16, UTF-32 and Latin-1 are
// converted natively, other encodings through CPython's codecs. An encoding
// name the registry does not know, or bytes that do not decode, leave the
// bytes as they are: the parser reads anything, and nothing is lost. Throws
// std::bad_alloc when out of memory; raises nothing for any content.
XmlText to_utf8(XmlText text);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_INPUT_ENCODING_H_
