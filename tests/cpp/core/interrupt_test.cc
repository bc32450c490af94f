// Long work stops when its Interrupt's check throws: the parser, the checker,
// the writer and the query engine each poll it as they go, the exception
// reaches the caller, and (under the sanitizer build) nothing built before
// the stop leaks.
#include "core/interrupt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/checker.h"
#include "core/xml_parser.h"
#include "writer/xml_writer.h"
#include "xpath/columns.h"
#include "xpath/engine.h"

namespace morvaxel {
namespace {

struct Stop {};

// Counts the checks and throws Stop at the `stop_at`-th.
struct CountingCheck {
  int calls = 0;
  int stop_at = 1;
  Interrupt interrupt{&check, this};
  static void check(void* self) {
    auto& me = *static_cast<CountingCheck*>(self);
    if (++me.calls == me.stop_at) throw Stop{};
  }
};

std::string large_document() {
  std::string xml = "<r>";
  for (int i = 0; i < 50000; ++i) xml += "<a x='1'>text<b/></a>";
  return xml + "</r>";
}

TEST(Interrupt, EveryLongOperationStopsWhenTheCheckThrows) {
  const std::string xml = large_document();
  const Document doc = parse_document(xml.data(), xml.size());
  const std::function<void(const Interrupt*)> operations[] = {
      [&](const Interrupt* interrupt) {
        ParseOptions options;
        options.interrupt = interrupt;
        parse_document(xml.data(), xml.size(), options);
      },
      [&](const Interrupt* interrupt) { check_well_formed(xml, interrupt); },
      [&](const Interrupt* interrupt) {
        XmlWriteOptions options;
        options.interrupt = interrupt;
        XmlWriter(options).write_document(doc);
      },
      [&](const Interrupt* interrupt) {
        xpath::QueryContext run(doc);
        run.set_interrupt(interrupt);
        xpath::evaluate_query(run, {doc.root}, "a[count(//b) > 0]/b");
      },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    CountingCheck never;
    never.stop_at = -1;
    operations[i](&never.interrupt);
    EXPECT_GT(never.calls, 1) << "operation " << i << " never polled";
    CountingCheck stop;
    stop.stop_at = 2;
    EXPECT_THROW(operations[i](&stop.interrupt), Stop) << "operation " << i;
  }
}

// Loops whose work grows faster than the nodes they walk poll per unit of
// that work, not once per node: each operation below walks 4,000 nodes but
// does millions of steps of work.
TEST(Interrupt, QuadraticWorkPollsInProportion) {
  std::string xml = "<r>";
  for (int i = 0; i < 2000; ++i) {
    xml += "<a>" + std::to_string(i) + "</a><b>x" + std::to_string(i) + "</b>";
  }
  xml += "</r>";
  const Document doc = parse_document(xml.data(), xml.size());
  struct Case {
    const char* name;
    std::function<void(const Interrupt*)> run;
    long long work;
  };
  const Case cases[] = {
      {"node-set against node-set, every pair compared",
       [&](const Interrupt* interrupt) {
         xpath::QueryContext run(doc);
         run.set_interrupt(interrupt);
         xpath::evaluate_query(run, {kDocumentNode}, "r[a = b]");
       },
       2000LL * 2000},
      {"query columns, the row repeated for each of its children",
       [&](const Interrupt* interrupt) {
         xpath::extract_columns(doc, "a/..", {{"z", "z"}, {"id", "@id"}},
                                interrupt);
       },
       2000LL * 4000},
      {"default columns, the row repeated for each of its children",
       [&](const Interrupt* interrupt) {
         xpath::extract_default_columns(
             doc, "a/..", xpath::DefaultColumns::AttributesAndElements,
             interrupt);
       },
       2000LL * 4000},
  };
  for (const Case& c : cases) {
    CountingCheck never;
    never.stop_at = -1;
    c.run(&never.interrupt);
    EXPECT_GE(never.calls, c.work / InterruptCounter::kStride / 2) << c.name;
  }
}

TEST(Interrupt, CounterWithoutInterruptOnlyCounts) {
  InterruptCounter counter;
  for (int i = 0; i < 3 * InterruptCounter::kStride; ++i) counter.tick();
  counter.tick_bytes(std::size_t{1} << 30);
}

}  // namespace
}  // namespace morvaxel
