// Fuzzes parse_expression: any text compiles into a well-formed tree (no null
// pointers, two operands per operator, one per negation) with the cursor
// left inside the text, or is refused with std::invalid_argument for nesting
// past kMaxQueryDepth; no other exception may leave.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "xpath/expr.h"
#include "xpath/expr_parser.h"

using morvaxel::fuzz::check;
using morvaxel::xpath::ExprKind;
using morvaxel::xpath::XPathPredExpr;

namespace {

void check_tree(const XPathPredExpr& root) {
  std::vector<const XPathPredExpr*> stack{&root};
  while (!stack.empty()) {
    const XPathPredExpr* e = stack.back();
    stack.pop_back();
    if (e->kind == ExprKind::Operator) {
      check(e->args.size() == 2, "operator without two operands");
    } else if (e->kind == ExprKind::Negate) {
      check(e->args.size() == 1, "negation without one operand");
    } else if (e->kind != ExprKind::FunctionCall) {
      check(e->args.empty(), "leaf with operands");
    }
    for (const auto& arg : e->args) {
      check(arg != nullptr, "null operand");
      stack.push_back(arg.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  morvaxel::xpath::ExprCursor cursor{text};
  try {
    morvaxel::xpath::ExprPtr tree = morvaxel::xpath::parse_expression(cursor);
    check(tree != nullptr, "null tree");
    check(cursor.pos <= text.size(), "cursor past the end");
    check(cursor.depth == 0, "nesting depth not restored");
    check_tree(*tree);
  } catch (const std::invalid_argument&) {
    // Nesting past kMaxQueryDepth: the one refusal allowed.
  }
  return 0;
}
