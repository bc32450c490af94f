// The table is built by one pre-order walk that keeps the declarations in
// scope on a stack: an element pushes its own before its name and its
// attributes are resolved, and they are popped when the walk leaves its
// subtree. Lookups go from the top of the stack down, so the nearest
// declaration wins; real documents declare a handful of prefixes, which
// keeps that scan short.
#include "core/namespaces.h"

#include <mutex>
#include <utility>

#include "core/derived_tables.h"
#include "core/references.h"

namespace morvaxel {
namespace {

struct Binding {
  std::string_view prefix;  // "" for the default namespace
  std::uint32_t uri;
};

bool is_declaration(std::string_view name, std::string_view& prefix) {
  if (name == "xmlns") {
    prefix = {};
    return true;
  }
  if (name.starts_with("xmlns:")) {
    prefix = name.substr(6);
    return true;
  }
  return false;
}

}  // namespace

NamespaceTable::NamespaceTable(const Document& doc) {
  intern(std::string());
  const std::uint32_t xml = intern(std::string(kXmlNamespace));
  const std::uint32_t xmlns = intern(std::string(kXmlnsNamespace));
  of_.assign(doc.node_count, kNoNamespace);
  if (doc.node_count <= kDocumentNode) return;

  const Node* nodes = doc.nodes;
  std::vector<Binding> bindings;
  auto lookup = [&](std::string_view prefix) -> std::uint32_t {
    if (prefix == "xml") return xml;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return kNoNamespace;
  };
  auto uri_of = [&](NodeId attribute) {
    std::string_view value = doc.value_view(attribute);
    if (doc.references_decoded || value.find('&') == std::string_view::npos) {
      return intern(std::string(value));
    }
    TextBuffer decoded;
    append_decoded(value, decoded);
    return intern(std::string(decoded.begin(), decoded.end()));
  };

  // Each open element with the size of `bindings` before its declarations.
  struct Open {
    NodeId element;
    std::size_t mark;
  };
  std::vector<Open> open;
  NodeId cur = nodes[kDocumentNode].first_child;
  for (;;) {
    while (cur == kNoNode) {
      if (open.empty()) return;
      bindings.resize(open.back().mark);
      cur = nodes[open.back().element].next_sibling;
      open.pop_back();
    }
    const Node& n = nodes[cur];
    if (n.kind != NodeKind::Element) {
      cur = n.next_sibling;
      continue;
    }
    const std::size_t mark = bindings.size();
    for (NodeId a = n.first_attribute; a != kNoNode;
         a = nodes[a].next_sibling) {
      std::string_view prefix;
      if (is_declaration(doc.name_view(a), prefix)) {
        bindings.push_back({prefix, uri_of(a)});
      }
    }
    const std::string_view name = doc.name_view(cur);
    const std::size_t colon = name.find(':');
    of_[cur] = lookup(colon == std::string_view::npos ? std::string_view()
                                                      : name.substr(0, colon));
    for (NodeId a = n.first_attribute; a != kNoNode;
         a = nodes[a].next_sibling) {
      const std::string_view attribute = doc.name_view(a);
      std::string_view prefix;
      if (is_declaration(attribute, prefix)) {
        of_[a] = xmlns;
      } else if (const std::size_t c = attribute.find(':');
                 c != std::string_view::npos) {
        of_[a] = lookup(attribute.substr(0, c));
      }
    }
    if (n.first_child != kNoNode) {
      open.push_back({cur, mark});
      cur = n.first_child;
    } else {
      bindings.resize(mark);
      cur = n.next_sibling;
    }
  }
}

std::uint32_t NamespaceTable::intern(std::string uri) {
  auto [it, added] =
      index_.try_emplace(std::move(uri), static_cast<std::uint32_t>(0));
  if (added) {
    it->second = static_cast<std::uint32_t>(uris_.size());
    uris_.push_back(&it->first);
  }
  return it->second;
}

std::uint32_t NamespaceTable::find(std::string_view uri) const {
  auto it = index_.find(std::string(uri));
  return it == index_.end() ? kAbsentNamespace : it->second;
}

const NamespaceTable& namespace_table(const Document& doc) {
  DerivedTables& tables = derived_tables(doc);
  std::call_once(tables.namespaces_built,
                 [&] { tables.namespaces.emplace(doc); });
  return *tables.namespaces;
}

}  // namespace morvaxel
