/*
 * Checks a parsed node table for structural faults and prints its tree as one line of text. The
 * check scans the records one by one, then follows the links from the document node to see that
 * each later record is reached once, and finally compares ids with positions in document order.
 * The scan has to come first: it proves that links point forward and stay below node_count, so the
 * later walks stay in the table and come to an end. The dump follows the same links without
 * testing them, so it relies on a table that would pass.
 */
#include "testing/invariants.h"

#include <vector>

namespace morvaxel::testing {
namespace {

std::string fault(NodeId id, const char* what) {
  return "node " + std::to_string(id) + ": " + what;
}

}  // namespace

std::string check_invariants(const Document& doc, std::size_t source_size) {
  // Record 0 stands for "no node" and record 1 is the document, so even empty input yields two.
  // This must hold before nodes[1] is read below.
  if (doc.node_count < 2) return "fewer than two records";
  if (doc.node_count > doc.node_capacity) return "node_count > node_capacity";
  if (doc.nodes[1].kind != NodeKind::Document)
    return "node 1 is not the document node";
  std::size_t elements = 0;
  for (NodeId id = 0; id < doc.node_count; ++id) {
    const Node& n = doc.nodes[id];
    for (NodeId link : {n.first_child, n.next_sibling, n.first_attribute}) {
      // Requiring links to ascend rules out self-links and cycles as well as backward ones. In a
      // table of 5 records, node 3 may link to node 4 or to nothing.
      if (link != kNoNode && (link <= id || link >= doc.node_count)) {
        return fault(id, "link out of order or range");
      }
    }
    if (n.first_attribute != kNoNode && n.kind != NodeKind::Element) {
      return fault(id, "attributes on a non-element");
    }
    // The index was range-checked by the link loop above. Just the head of the chain is tested
    // here; the walk further down tests the rest.
    if (n.first_attribute != kNoNode &&
        doc.nodes[n.first_attribute].kind != NodeKind::Attribute) {
      return fault(id, "first_attribute is not an attribute");
    }
    if (n.kind == NodeKind::Attribute && n.first_child != kNoNode) {
      return fault(id, "attribute with children");
    }
    if (is_character_data(n.kind) && n.first_child != kNoNode) {
      return fault(id, "text with children");
    }
    if (is_character_data(n.kind) && n.name != nullptr) {
      return fault(id, "text with a name");
    }
    if (n.kind == NodeKind::Element) ++elements;
    // A tag of 0 is accepted without comparison; any other tag must equal the one computed afresh
    // from the name.
    if (node_name_tag(n) != 0 &&
        node_name_tag(n) != name_tag(n.name, n.name_length)) {
      return fault(id, "name tag does not match the name");
    }
    std::string_view v = doc.value_view(n);
    // An empty view is skipped because its pointer need not lie in either buffer.
    if (!v.empty()) {
      bool in_text = n.flags & kValueInTextBuffer;
      const char* lo = in_text ? doc.text.data() : doc.source;
      std::size_t size = in_text ? doc.text.size() : source_size;
      // The end may coincide with the end of the buffer: offset 7 and length 3 pass in a buffer of
      // 10 bytes, length 4 does not.
      if (v.data() < lo || v.data() + v.size() > lo + size) {
        return fault(id, "value outside its buffer");
      }
    }
  }
  if (elements != doc.element_count()) return "element_count mismatch";
  if (doc.root != kNoNode && doc.nodes[doc.root].kind != NodeKind::Element) {
    return "root is not an element";
  }
  // Every non-attribute node except 0 and 1 is reached exactly once from the
  // document node through child links, and attributes from their element.
  std::vector<int> seen(doc.node_count, 0);
  // An explicit stack keeps deeply nested documents off the call stack. The visiting order is of
  // no concern here, just how often each node is met.
  std::vector<NodeId> stack{kDocumentNode};
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    for (NodeId c = doc.nodes[id].first_child; c;
         c = doc.nodes[c].next_sibling) {
      if (doc.nodes[c].kind == NodeKind::Attribute)
        return fault(c, "attribute in a child chain");
      // The test sees the count before the increment: 0 on the first visit, nonzero on a second,
      // which is reported before the node could be pushed again.
      if (seen[c]++) return fault(c, "reached twice");
      stack.push_back(c);
    }
    for (NodeId a = doc.nodes[id].first_attribute; a;
         a = doc.nodes[a].next_sibling) {
      if (doc.nodes[a].kind != NodeKind::Attribute)
        return fault(a, "non-attribute in an attribute chain");
      if (seen[a]++) return fault(a, "reached twice");
    }
  }
  for (NodeId id = 2; id < doc.node_count; ++id) {
    if (!seen[id]) return fault(id, "unreachable");
  }
  // Records lie in document order, each element's attributes right after
  // it: queries read subtrees as runs of the table.
  NodeId expected = 2;
  NodeId misplaced = kNoNode;
  // Each call uses up one expected id, so the visits must run 2, 3, 4 without gaps. For `<a
  // x="1">t</a>` that is the element, its attribute, then the text; were the text stored as 3 and
  // the attribute as 4, the attribute would arrive when 3 is due and be reported.
  auto in_order = [&](NodeId id) {
    if (id != expected++) misplaced = id;
    return misplaced == kNoNode;
  };
  std::vector<NodeId> open;
  walk_descendants(doc.nodes, kDocumentNode, open, [&](NodeId id, NodeId) {
    if (!in_order(id)) return WalkNext::Stop;
    for (NodeId a = doc.nodes[id].first_attribute; a;
         a = doc.nodes[a].next_sibling) {
      if (!in_order(a)) return WalkNext::Stop;
    }
    return WalkNext::Children;
  });
  return misplaced == kNoNode ? "" : fault(misplaced, "not in document order");
}

namespace {

// Whatever is neither text nor CDATA is printed as an element. Parentheses appear just when there
// are attributes, brackets in every case, so an empty element reads "b[]".
void dump_node(const Document& doc, NodeId id, std::string& out) {
  const Node& n = doc.nodes[id];
  if (n.kind == NodeKind::Text) {
    out += '"';
    out.append(doc.value_view(n));
    out += '"';
    return;
  }
  if (n.kind == NodeKind::CData) {
    out += "<![CDATA[";
    out.append(doc.value_view(n));
    out += "]]>";
    return;
  }
  out.append(doc.name_view(id));
  if (n.first_attribute) {
    out += '(';
    for (NodeId a = n.first_attribute; a; a = doc.nodes[a].next_sibling) {
      if (a != n.first_attribute) out += ',';
      out.append(doc.name_view(a));
      out += '=';
      out.append(doc.value_view(a));
    }
    out += ')';
  }
  out += '[';
  for (NodeId c = n.first_child; c; c = doc.nodes[c].next_sibling) {
    if (c != n.first_child) out += ',';
    dump_node(doc, c, out);
  }
  out += ']';
}

}  // namespace

std::string dump_tree(const Document& doc) {
  std::string out;
  for (NodeId c = doc.nodes[kDocumentNode].first_child; c;
       c = doc.nodes[c].next_sibling) {
    // Testing for empty output is enough to place the commas, since even an empty text node writes
    // its two quotes.
    if (!out.empty()) out += ',';
    dump_node(doc, c, out);
  }
  return out;
}

}  // namespace morvaxel::testing
