// Namespace resolution: for every element and attribute of a document, the
// namespace URI its name is in, read from the xmlns and xmlns:p declarations
// in scope at that node. Names are stored as written (prefix and all), and
// almost no query needs more, so the resolution is a table of its own, built
// by one walk over the tree the first time something asks for it and kept
// with the document from then on. Documents and queries that never ask pay
// nothing for it.
#ifndef MORVAXEL_CORE_NAMESPACES_H_
#define MORVAXEL_CORE_NAMESPACES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document.h"

namespace morvaxel {

// The namespace of names in none: unprefixed attributes, elements outside
// any default namespace, and names whose prefix is declared nowhere in scope.
inline constexpr std::uint32_t kNoNamespace = 0;
// NamespaceTable::find of a URI that no name of the document is in.
inline constexpr std::uint32_t kAbsentNamespace = UINT32_MAX;

// The URIs that the "xml" and "xmlns" prefixes are bound to without a
// declaration.
inline constexpr std::string_view kXmlNamespace =
    "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace =
    "http://www.w3.org/2000/xmlns/";

// The resolved namespaces of one document. Immutable once built, so any
// number of threads may read it.
//
// Rules: an element's prefix is looked up among the declarations of the
// element itself and its ancestors, nearest first; an unprefixed element is
// in the nearest default namespace (xmlns="" undeclares it). An unprefixed
// attribute is in no namespace, whatever the default. "xml" is always bound
// to kXmlNamespace; the declarations themselves (xmlns, xmlns:p) are in
// kXmlnsNamespace. URIs are compared as written, after their entity and
// character references are decoded.
class NamespaceTable {
 public:
  // One walk over `doc`'s tree. Throws std::bad_alloc.
  explicit NamespaceTable(const Document& doc);

  // The index of the namespace of node `id`'s name; kNoNamespace for nodes
  // other than elements and attributes.
  std::uint32_t namespace_of(NodeId id) const {
    return id < of_.size() ? of_[id] : kNoNamespace;
  }
  // The URI of namespace `index` ("" for kNoNamespace).
  std::string_view uri(std::uint32_t index) const { return *uris_[index]; }
  // The index of `uri`: kNoNamespace for "", kAbsentNamespace when no name
  // of the document is in it.
  std::uint32_t find(std::string_view uri) const;

 private:
  std::uint32_t intern(std::string uri);

  std::vector<std::uint32_t> of_;                         // by NodeId
  std::unordered_map<std::string, std::uint32_t> index_;  // URI to index
  std::vector<const std::string*> uris_;  // index to URI, keys of index_
};

// The table of `doc`, built on the first call and kept with the document
// (core/derived_tables.h). Safe to call from many threads at once; one of
// them builds it while the others wait. Throws std::bad_alloc.
const NamespaceTable& namespace_table(const Document& doc);

// The part of a qualified name after its first ':' (the whole name when it
// has none).
inline std::string_view local_part(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_NAMESPACES_H_
