// The holder is published with one compare-and-swap, so concurrent first
// callers agree on a single instance; each table inside is then built under
// its own once_flag. The parent table is one pass over the node table that
// walks the child and attribute chains of every node.
#include "core/derived_tables.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace morvaxel {

DerivedTables& derived_tables(const Document& doc) {
  DerivedTables* tables = doc.derived.load(std::memory_order_acquire);
  if (tables != nullptr) return *tables;
  auto made = std::make_unique<DerivedTables>();
  if (doc.derived.compare_exchange_strong(tables, made.get(),
                                          std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    return *made.release();
  }
  return *tables;  // another thread published first
}

const NodeId* parent_table(const Document& doc) {
  DerivedTables& tables = derived_tables(doc);
  std::call_once(tables.parents_built, [&] {
    std::vector<NodeId> parents(doc.node_count, kNoNode);
    const Node* nodes = doc.nodes;
    // The table read front to back, rather than each child chain followed
    // from its parent, which waits on memory at every link (measured: 50 MB
    // of records in a fifth of the time). An element's attributes follow
    // it, in the cache already.
    std::vector<NodeId> open;
    scan_descendants(nodes, kDocumentNode, static_cast<NodeId>(doc.node_count),
                     open, [&](NodeId id, NodeId parent) {
                       parents[id] = parent;
                       for (NodeId a = nodes[id].first_attribute; a != kNoNode;
                            a = nodes[a].next_sibling) {
                         parents[a] = id;
                       }
                       return false;
                     });
    tables.parents = std::move(parents);
  });
  return tables.parents.data();
}

const std::uint8_t* element_tag_table(const Document& doc) {
  DerivedTables& tables = derived_tables(doc);
  std::call_once(tables.element_tags_built, [&] {
    std::vector<std::uint8_t> tags(doc.node_count, kNotAnElement);
    const Node* nodes = doc.nodes;
    for (std::size_t i = kDocumentNode; i < doc.node_count; ++i) {
      if (nodes[i].kind == NodeKind::Element) {
        tags[i] = node_name_tag(nodes[i]);
      }
    }
    tables.element_tags = std::move(tags);
    tables.element_tags_ready.store(true, std::memory_order_release);
  });
  return tables.element_tags.data();
}

bool element_tags_pay(const Document& doc, std::size_t nodes) {
  DerivedTables& tables = derived_tables(doc);
  if (tables.element_tags_ready.load(std::memory_order_acquire)) return true;
  const std::uint64_t before =
      tables.scanned_by_name.fetch_add(nodes, std::memory_order_relaxed);
  return before + nodes > doc.node_count;
}

const std::uint64_t* text_length_table(const Document& doc) {
  DerivedTables& tables = derived_tables(doc);
  std::call_once(tables.text_lengths_built, [&] {
    std::vector<std::uint64_t> lengths(doc.node_count, 0);
    const Node* nodes = doc.nodes;
    for (std::size_t i = doc.node_count; i-- > kDocumentNode;) {
      const Node& n = nodes[i];
      if (is_character_data(n.kind)) {
        lengths[i] = doc.value_view(n).size();
        continue;
      }
      if (n.kind == NodeKind::Attribute) continue;
      std::uint64_t sum = 0;
      for (NodeId c = n.first_child; c != kNoNode; c = nodes[c].next_sibling) {
        sum += lengths[c];
      }
      lengths[i] = sum;
    }
    tables.text_lengths = std::move(lengths);
  });
  return tables.text_lengths.data();
}

const Utf8Scan& character_scan(const Document& doc) {
  DerivedTables& tables = derived_tables(doc);
  std::call_once(tables.characters_scanned, [&] {
    Utf8Scan scan = scan_utf8({doc.source, doc.source_size});
    if (!doc.text.empty()) {
      const Utf8Scan decoded = scan_utf8({doc.text.data(), doc.text.size()});
      scan.valid = scan.valid && decoded.valid;
      scan.max = std::max(scan.max, decoded.max);
      scan.chars += decoded.chars;
    }
    tables.characters = scan;
  });
  return tables.characters;
}

}  // namespace morvaxel
