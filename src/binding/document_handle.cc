// A Document parses its text once, when made; everything after reads the
// node table. Parsing, queries and freeing a large document run without the
// interpreter lock (see without_gil.h): the text they read is immutable or
// the document's own, and the node table never changes after parsing.
// Freeing is sized by what goes back to the system: large blocks only go on
// the block free list, which is quicker than letting the lock go and taking
// it back, a handover the other threads of a pool would have to wait for.
#include "binding/document_handle.h"

#include <atomic>
#include <cstddef>
#include <optional>

#include "binding/element_handle.h"
#include "binding/input_encoding.h"
#include "binding/signal_check.h"
#include "binding/without_gil.h"
#include "core/block.h"
#include "core/derived_tables.h"
#include "core/xml_parser.h"
#include "xpath/compiler.h"
#include "xpath/value.h"

namespace morvaxel::binding {
namespace {

Document parse_text(std::string_view text, bool decode_references) {
  SignalCheck signals;
  const ParseOptions options{.decode_references = decode_references,
                             .interrupt = signals.interrupt()};
  return without_gil(text.size(), [text, &options] {
    return parse_document(text.data(), text.size(), options);
  });
}

// The bytes freeing `doc` and `source` hands back to the system: large
// blocks count only when they are not kept for reuse (core/block.h). Derived
// tables are allocated like any vector, so a document with them counts whole.
std::size_t bytes_to_free(const Document& doc, const XmlText& source,
                          bool blocks_to_system) {
  if (doc.derived.load(std::memory_order_acquire) != nullptr) {
    return document_bytes(doc);
  }
  const auto unless_kept = [blocks_to_system](std::size_t bytes) {
    return bytes >= kHugeBlockThreshold && !blocks_to_system ? 0 : bytes;
  };
  std::size_t bytes = unless_kept(doc.node_capacity * sizeof(Node)) +
                      unless_kept(doc.text.capacity()) +
                      doc.long_values.capacity() * sizeof(LongValue) +
                      source.copy.capacity();
  if (source.block) bytes += unless_kept(source.view.size());
  return bytes;
}

}  // namespace

PyDocument::PyDocument(XmlText xml, bool decode_references)
    : source_text(to_utf8(std::move(xml))),
      doc(parse_text(source_text.view, decode_references)) {}

PyDocument::~PyDocument() {
  // Handing a large node table and source back to the system takes a while
  // (a page at a time); the Python reference to the source, if any, is
  // dropped afterwards with the lock held.
  without_gil(bytes_to_free(doc, source_text, blocks_to_system), [this] {
    std::optional<BlocksToSystem> to_system;
    if (blocks_to_system) to_system.emplace();
    Document gone(std::move(doc));
    Block text(std::move(source_text.block));
    std::string copy(std::move(source_text.copy));
  });
}

pybind11::object PyDocument::owner() const {
  return pybind11::cast(this, pybind11::return_value_policy::reference);
}

pybind11::list PyDocument::select(const std::string& query,
                                  const xpath::CompileOptions& options) const {
  SignalCheck signals;
  const pybind11::object self = owner();
  PendingHandles handles;
  const xpath::NodeSet nodes = without_gil(document_bytes(doc), [&] {
    xpath::QueryContext run(doc);
    run.set_interrupt(signals.interrupt());
    const NodeId context[1] = {doc.root};
    xpath::NodeSet result = xpath::evaluate_compiled(
        run, context, xpath::compile_query(query, /*depth=*/0, options));
    handles.lay_out(self, &doc, result, signals.interrupt());
    return result;
  });
  return handles.publish(self, &doc, nodes);
}

std::string PyDocument::query_string(
    const std::string& query, const xpath::CompileOptions& options) const {
  SignalCheck signals;
  return without_gil(document_bytes(doc), [this, &query, &options, &signals] {
    xpath::QueryContext run(doc);
    run.set_interrupt(signals.interrupt());
    const NodeId context[1] = {doc.root};
    xpath::NodeSet result = xpath::evaluate_compiled(
        run, context, xpath::compile_query(query, /*depth=*/0, options));
    return result.empty() ? std::string() : xpath::node_string(doc, result[0]);
  });
}

NodeId PyDocument::parent(NodeId id) const {
  // The lock is let go while the table is made: a thread waiting for it to
  // be made with the lock held would keep the maker, should it need the
  // lock, from going on.
  const NodeId* parents =
      without_gil(document_bytes(doc), [this] { return parent_table(doc); });
  return id < doc.node_count ? parents[id] : kNoNode;
}

}  // namespace morvaxel::binding
