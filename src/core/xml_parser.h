// The XML parser: a forgiving tree builder that turns any byte string into a
// Document in one forward pass. It never reports an error about the XML
// itself; malformed input is recovered by fixed rules, and well-formedness is
// the checker's business. Names, attribute values, text runs and CDATA
// sections are read in place from the input, nothing copied; references stay
// as written unless decoding is asked for, and then only values holding an
// '&' are decoded into the document's text buffer. Comments, processing
// instructions and document type declarations leave no node.
#ifndef MORVAXEL_CORE_XML_PARSER_H_
#define MORVAXEL_CORE_XML_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "core/interrupt.h"

namespace morvaxel {

// Largest input the 32-bit NodeIds and offsets can address: 4 GiB - 1 bytes.
inline constexpr std::uint64_t kMaxInputSize = 0xFFFFFFFFull;

// Elements nested deeper than this below the document level are linked but
// not opened; what follows them becomes their siblings.
inline constexpr int kMaxOpenDepth = 255;

struct ParseOptions {
  // Decode the predefined entities and character references in text and
  // attribute values (see core/references.h); CDATA sections are never
  // decoded, since their content is literal.
  bool decode_references = false;
  // Polled every few thousand nodes or about a megabyte; its check may
  // throw to abandon the parse (see core/interrupt.h).
  const Interrupt* interrupt = nullptr;
};

// Parses data[0..size). The bytes must outlive the returned document and stay
// unchanged, since names and attribute values point into them; data need not
// be NUL-terminated. Throws std::length_error for size > kMaxInputSize (before
// reading anything) and std::bad_alloc when the table cannot grow. Never
// throws for any content.
Document parse_document(const char* data, std::size_t size,
                        const ParseOptions& options = {});

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_XML_PARSER_H_
