"""Adversarial queries of a few hundred bytes on small documents: paths read
as truth values, nested paths that never match, and an element's text read
for its length or compared, around a large text. Each should cost about
what the document costs to walk; Morvaxel and lxml side by side.

    python bench/run.py --sections pathological

The documents are built here: a chain of 255 nested <a> (1.8 KB), 400 and
20,000 sibling <a/>, and 255 nested elements around one text of 30 MB (3 MB
with --quick). Result counts are compared between the contenders.
"""

from __future__ import annotations

from sections import section


def _documents(quick):
    text_mb = 3 if quick else 30
    return {
        "chain_255": b"<a>" * 255 + b"</a>" * 255,
        "siblings_400": b"<r>" + b"<a/>" * 400 + b"</r>",
        "siblings_20000": b"<r>" + b"<a/>" * 20_000 + b"</r>",
        f"nested_text_{text_mb}mb": (b"<a>" * 255 + b"x" * (text_mb << 20)
                                     + b"</a>" * 255),
    }


# (document, query): each decided by the first node found, or, nested,
# by answers one walk shares with the nodes it passes; texts read in place.
CASES = [
    ("chain_255", "//a[descendant::a[descendant::a[descendant::a[@nope]]]]"),
    ("siblings_400", "//a[following-sibling::a[following-sibling::a"
                     "[following-sibling::a[@nope]]]]"),
    ("siblings_20000", "//a[following-sibling::a]"),
    ("siblings_20000", "//a[not(following-sibling::a)]"),
    ("siblings_20000", "//a[following-sibling::a = '']"),
    ("nested_text", "//*[string-length(.) > 0]"),
    ("nested_text", "//*[. = 'x']"),
    # Nested paths that never match, two levels deep, asked from every node.
    ("chain_255", "//a[descendant::a[descendant::a[@nope]]]"),
    ("siblings_400", "//a[following-sibling::a[following-sibling::a[@nope]]]"),
    # Functions of an element's text, once per ancestor.
    ("nested_text", "//*[normalize-space(.) = 'x']"),
    ("nested_text", "//*[contains(., 'y')]"),
    ("nested_text", "//*[starts-with(., 'xy')]"),
    # A count compared with a constant.
    ("siblings_20000", "//a[count(following-sibling::a) > 0]"),
    ("siblings_20000", "//a[count(following-sibling::a) >= 3]"),
]


@section("pathological", default=False)
def section_pathological(ctx):
    """Adversarial queries (nested paths, paths as truth values, long texts)."""
    docs = _documents(ctx.args.quick)
    for prefix, query in CASES:
        name = next(n for n in docs if n.startswith(prefix))
        data = docs[name]
        trees = {c.name: c.parse_bytes(data) for c in ctx.run.contenders
                 if c.name in ("morvaxel", "lxml") and c.parse_bytes}

        def make(c, query=query, trees=trees):
            if c.name not in trees:
                return None
            return (lambda: trees[c.name], lambda t: c.xpath(t, query))

        row = ctx.run.measure("pathological", query, name, len(data), make)
        if row is not None and len(set(row["results"].values())) > 1:
            row["count_mismatch"] = True
            print(f"  note: result counts differ for {query} on {name}: "
                  f"{row['results']}")
        del trees
