// The XML parser: a forgiving tree builder that turns any byte string into a
// Document in one forward pass. It never reports an error about the XML
// itself; malformed input is recovered by fixed rules, and well-formedness is
// the checker's business. Names and attribute values stay in the input; text
// runs are copied unchanged into the document's text buffer; no entity or
// character reference is decoded; comments, CDATA sections, processing
// instructions and document type declarations leave no node.
#ifndef MORVAXEL_CORE_XML_PARSER_H_
#define MORVAXEL_CORE_XML_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "core/document.h"

namespace morvaxel {

// Largest input the 32-bit NodeIds and offsets can address: 4 GiB - 1 bytes.
inline constexpr std::uint64_t kMaxInputSize = 0xFFFFFFFFull;

// Elements nested deeper than this below the document level are linked but
// not opened; what follows them becomes their siblings.
inline constexpr int kMaxOpenDepth = 255;

// Parses data[0..size). The bytes must outlive the returned document and stay
// unchanged, since names and attribute values point into them; data need not
// be NUL-terminated. Throws std::length_error for size > kMaxInputSize (before
// reading anything) and std::bad_alloc when the table cannot grow. Never
// throws for any content.
Document parse_document(const char* data, std::size_t size);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_XML_PARSER_H_
