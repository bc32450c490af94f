// A parsed document is read-only, so any number of threads may query and
// write it at once, while others parse and check texts of their own. These
// tests run that mix and compare every result with a serial run; under the
// sanitizer build they also catch a reader that writes to shared state.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/checker.h"
#include "core/xml_parser.h"
#include "writer/xml_writer.h"
#include "xpath/engine.h"
#include "xpath/value.h"

namespace morvaxel {
namespace {

std::string make_xml(int items) {
  std::string xml = "<root>";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    xml += "<item id=\"" + n + "\" kind=\"" + (i % 3 ? "a" : "b") + "\">" +
           "<name>n" + n + "</name><v>" + std::to_string(i % 17) +
           "</v></item>";
  }
  return xml + "<open></root>";
}

// Everything one worker computes from one document and its text.
struct Results {
  std::vector<xpath::NodeSet> node_sets;
  std::vector<std::string> strings;
  std::string compact, pretty;
  std::vector<std::string> problems;
  std::size_t reparsed_nodes = 0;

  bool operator==(const Results&) const = default;
};

const char* const kQueries[] = {
    "//item[@kind='b']/name",
    "item[v > 10][last()]",
    "//v[. = 3]/..|//item[@id='7']",
    "//item[position() mod 50 = 0]/@id",
    "count(//item)",
    "//name[starts-with(., 'n1')]/text()",
};

Results work(const Document& doc, const std::string& xml) {
  Results r;
  xpath::NodeSet context{doc.root};
  for (const char* q : kQueries) {
    xpath::NodeSet ids = xpath::evaluate_query(doc, context, q);
    r.strings.push_back(ids.empty() ? "" : xpath::node_string(doc, ids[0]));
    r.node_sets.push_back(std::move(ids));
  }
  XmlWriteOptions options;
  options.pretty = false;
  r.compact = XmlWriter(options).write_document(doc);
  options.pretty = true;
  r.pretty = XmlWriter(options).write_document(doc);
  r.problems = check_well_formed(xml);
  r.reparsed_nodes = parse_document(xml.data(), xml.size()).node_count;
  return r;
}

TEST(SharedDocument, ThreadsSeeTheSerialResults) {
  const std::string xml = make_xml(2000);
  const Document doc = parse_document(xml.data(), xml.size());
  const Results serial = work(doc, xml);
  ASSERT_FALSE(serial.node_sets[0].empty());
  ASSERT_FALSE(serial.problems.empty());

  constexpr int kThreads = 8;
  std::vector<Results> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) results[t] = work(doc, xml);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(results[t] == serial) << t;
}

// The parent table is built by whichever query first needs it and then kept
// with the document: threads that all ask at once on a fresh document must
// agree on one table and see what a serial run sees.
TEST(SharedDocument, ThreadsBuildTheParentTableOnce) {
  const std::string xml = make_xml(2000);
  const char* const queries[] = {"//name/..", "//v/ancestor::*",
                                 "//item/name/preceding-sibling::*"};
  std::vector<xpath::NodeSet> serial;
  {
    const Document doc = parse_document(xml.data(), xml.size());
    for (const char* q : queries) {
      serial.push_back(xpath::evaluate_query(doc, {kDocumentNode}, q));
    }
  }
  ASSERT_EQ(serial[0].size(), 2000u);

  const Document fresh = parse_document(xml.data(), xml.size());
  constexpr int kThreads = 8;
  std::vector<std::vector<xpath::NodeSet>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const char* q : queries) {
        results[t].push_back(xpath::evaluate_query(fresh, {kDocumentNode}, q));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], serial) << t;
}

}  // namespace
}  // namespace morvaxel
