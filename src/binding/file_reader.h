// Reading an XML file into memory for parse_file: the whole file as raw
// bytes, in one block of its size when the size is known up front.
#ifndef MORVAXEL_BINDING_FILE_READER_H_
#define MORVAXEL_BINDING_FILE_READER_H_

#include <string>

#include "binding/xml_text.h"

namespace morvaxel::binding {

// The bytes of the file at `path`. A path that cannot be opened, or that
// opens but cannot be read (a directory, an I/O error), raises RuntimeError
// ("Cannot open file: PATH") rather than giving an empty document; throws
// std::bad_alloc when out of memory.
XmlText read_file(const std::string& path);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_FILE_READER_H_
