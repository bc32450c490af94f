// Cutting a root's content into runs of children: a table of documents and
// where their runs must end, markup that hides '<' or '>' included.
#include "core/root_children.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvaxel {
namespace {

using ::testing::ElementsAreArray;

// The runs' text, for a readable comparison.
std::vector<std::string> runs_of(std::string_view xml, std::size_t run_bytes) {
  std::vector<std::string> out;
  const std::optional<RootChildren> root = split_root_children(xml, run_bytes);
  if (!root) return out;
  for (const auto& [begin, end] : root->runs) {
    out.emplace_back(xml.substr(begin, end - begin));
  }
  return out;
}

struct Case {
  std::string xml;
  std::size_t run_bytes;
  std::vector<std::string> runs;
};

TEST(RootChildren, RunsEndOnlyWhereAChildOfTheRootEnds) {
  const std::vector<Case> cases = {
      {"<r><a>1</a><b/>x<c><c/></c></r>",
       1,
       {"<a>1</a>", "<b/>", "x<c><c/></c>"}},
      {"<r><a>1</a><b/>x<c><c/></c></r>", 9, {"<a>1</a><b/>", "x<c><c/></c>"}},
      {"<r><a>1</a><b/></r>", 1000, {"<a>1</a><b/>"}},
      // Markup whose contents look like tags.
      {"<r><a t='</r>' u=\"a>b\"/><!-- </r> <a> --><b><![CDATA[</b></r>]]></b>"
       "<?pi </r>?><c/></r>",
       1,
       {"<a t='</r>' u=\"a>b\"/>",
        "<!-- </r> <a> --><b><![CDATA[</b></r>]]></b>", "<?pi </r>?><c/>"}},
      // A prolog with a declaration, comments and an internal subset.
      {"<?xml version='1.0'?><!-- <x> --><!DOCTYPE r [<!ENTITY e '>'> "
       "<!-- ] > --><!ELEMENT r ANY>]><p:r xmlns:p='u' k='>'><a/><a/></p:r>\n",
       1,
       {"<a/>", "<a/>"}},
      {"<r>text only</r>", 1, {"text only"}},
      {"<r/>", 1, {}},
      {"<r></r>", 1, {}},
      {"no markup", 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(runs_of(c.xml, c.run_bytes), ElementsAreArray(c.runs)) << c.xml;
  }
}

TEST(RootChildren, FindsTheRootsStartTagAndName) {
  const std::string xml = "<?xml version='1.0'?>\n<p:r a='>'><i/></p:r>";
  const std::optional<RootChildren> root = split_root_children(xml, 1);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(xml.substr(root->start_tag_begin,
                       root->start_tag_end - root->start_tag_begin),
            "<p:r a='>'>");
  EXPECT_EQ(root->name, "p:r");
}

}  // namespace
}  // namespace morvaxel
