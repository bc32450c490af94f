"""The contenders: each library behind the same few operations.

A contender is a class with a `name` and these members, any of which may be
None when the library cannot do it (the cell is then left blank):

- parse_bytes(data), parse_str(text), parse_file(path): build a tree;
- traverse(tree) -> element count: a depth-first walk through the API's list
  of element children, reading every element's name, every attribute's name
  and value, and the text of every element without element children (only
  leaves, because `text` means the whole subtree's text in _morvaxel but the
  text before the first child in lxml and ElementTree);
- xpath(tree, query) -> result count, or None for a query it cannot express;
- to_xml(tree, pretty), with `to_xml_modes` listing the modes it supports;
- validate(data): a well-formedness check;
- available() -> (ok, reason when not).

A new contender is one more class here, added to ALL.
"""

from __future__ import annotations

import os
import sys
import xml.etree.ElementTree as ET
import xml.parsers.expat

HERE = os.path.dirname(os.path.abspath(__file__))

try:
    import _morvaxel
except ImportError:  # a developer build: MORVAXEL_BUILD_DIR or build-bench
    for cand in (os.environ.get("MORVAXEL_BUILD_DIR"),
                 os.path.join(HERE, "..", "build-bench"),
                 os.path.join(HERE, "..", "build", "release")):
        if cand and os.path.isdir(cand):
            sys.path.insert(0, os.path.abspath(cand))
    import _morvaxel

try:
    from lxml import etree as LE
except ImportError:
    LE = None
try:
    from pugixml import pugi
except ImportError:
    pugi = None
try:
    import pygixml
except ImportError:
    pygixml = None

QUERIES = [
    "//item",
    "//item[@id='12345']",
    "//item[price > 50]/name",
    "//item[last()]",
    "//name/..",
    "//item[qty=0]",
    "/catalog/item[position() < 100]",
    "/catalog/item/price",
    "//item[contains(desc,'lorem')]",
    "descendant::price[. > 90]",
    "//item/following-sibling::item[1]",
]
# lxml takes minutes on these over 50 MB (its node-set merging is worse than
# quadratic), so every contender runs them on the 1 MB and 5 MB documents
# instead, where the step from one size to the other shows how cost grows.
SLOW_QUERIES = {"//name/..", "//item/following-sibling::item[1]"}
# The queries ElementTree's path language can express, in its spelling.
# Its [last()] looks up each candidate's siblings again (quadratic: hours on
# 50 MB), so it is left out.
ET_QUERIES = {
    "//item": ".//item",
    "//item[@id='12345']": ".//item[@id='12345']",
    "//name/..": ".//name/..",
    "//item[qty=0]": ".//item[qty='0']",
    "/catalog/item/price": "./item/price",
}


class Morvaxel:
    name = "morvaxel"

    parse_bytes = staticmethod(_morvaxel.parse)
    parse_str = staticmethod(_morvaxel.parse)
    parse_file = staticmethod(_morvaxel.parse_file)

    @staticmethod
    def traverse(doc):
        count = 0
        stack = [doc.root]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name
            for k, v in e.attrs.items():
                pass
            kids = e.children
            if kids:
                push(kids)
            else:
                e.text
        return count

    @staticmethod
    def xpath(doc, query):
        return len(doc.xpath(query))

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(doc, pretty):
        return doc.to_xml(pretty)

    validate = staticmethod(_morvaxel.validate)

    @staticmethod
    def available():
        return True, ""


def _traverse_etree_api(root):
    """Visits every element of an lxml or ElementTree tree: tag, attributes, leaf text."""
    count = 0
    stack = [root]
    pop, push = stack.pop, stack.extend
    while stack:
        e = pop()
        count += 1
        e.tag
        for k, v in e.items():
            pass
        kids = list(e)
        if kids:
            push(kids)
        else:
            e.text
    return count


class Lxml:
    name = "lxml"

    @staticmethod
    def parse_bytes(data):
        return LE.fromstring(data)

    parse_str = parse_bytes

    @staticmethod
    def parse_file(path):
        return LE.parse(path).getroot()

    traverse = staticmethod(_traverse_etree_api)

    @staticmethod
    def xpath(root, query):
        return len(root.xpath(query))

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(root, pretty):
        return LE.tostring(root, pretty_print=pretty)

    @staticmethod
    def validate(data):
        LE.fromstring(data)

    @staticmethod
    def available():
        return LE is not None, "lxml is not installed"


class ElementTree:
    name = "etree"

    parse_bytes = staticmethod(ET.fromstring)
    parse_str = staticmethod(ET.fromstring)

    @staticmethod
    def parse_file(path):
        return ET.parse(path).getroot()

    traverse = staticmethod(_traverse_etree_api)

    @staticmethod
    def xpath(root, query):
        path = ET_QUERIES.get(query)
        return None if path is None else len(root.findall(path))

    to_xml_modes = (False,)  # indenting means ET.indent, which edits the tree

    @staticmethod
    def to_xml(root, pretty):
        return ET.tostring(root)

    @staticmethod
    def validate(data):
        p = xml.parsers.expat.ParserCreate()
        p.Parse(data, True)

    @staticmethod
    def available():
        return True, ""


class Pugixml:
    name = "pugixml"

    @staticmethod
    def parse_bytes(data):
        doc = pugi.XMLDocument()
        doc.load_buffer(data, len(data))
        return doc

    @staticmethod
    def parse_str(text):
        doc = pugi.XMLDocument()
        doc.load_string(text)
        return doc

    @staticmethod
    def parse_file(path):
        doc = pugi.XMLDocument()
        doc.load_file(path)
        return doc

    @staticmethod
    def traverse(doc):
        element = pugi.NODE_ELEMENT
        count = 0
        stack = [doc.document_element()]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name()
            for a in e.attributes():
                a.name(), a.value()
            kids = [c for c in e.children() if c.type() == element]
            if kids:
                push(kids)
            else:
                e.child_value()
        return count

    @staticmethod
    def xpath(doc, query):
        return doc.document_element().select_nodes(query).size()

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(doc, pretty):
        writer = pugi.StringWriter()
        flags = pugi.FORMAT_INDENT if pretty else pugi.FORMAT_RAW
        doc.print(writer, indent="  ", flags=flags)
        return writer.getvalue()

    validate = None

    @staticmethod
    def available():
        return pugi is not None, "pip install pugixml failed or was not run"


class Pygixml:
    name = "pygixml"

    parse_bytes = None

    @staticmethod
    def parse_str(text):
        return pygixml.parse_string(text)

    @staticmethod
    def parse_file(path):
        return pygixml.parse_file(path)

    @staticmethod
    def traverse(doc):
        count = 0
        stack = [doc.first_child()]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name
            a = e.first_attribute()
            while a.name is not None:  # a null attribute ends the chain
                a.value
                a = a.next_attribute
            kids = list(e.children())  # elements only
            if kids:
                push(kids)
            else:
                e.child_value()
        return count

    @staticmethod
    def xpath(doc, query):
        return len(doc.first_child().select_nodes(query))

    to_xml_modes = (True,)  # to_string always indents

    @staticmethod
    def to_xml(doc, pretty):
        return doc.to_string(2)

    validate = None

    @staticmethod
    def available():
        return pygixml is not None, "pip install pygixml failed or was not run"


ALL = [Morvaxel, Lxml, ElementTree, Pugixml, Pygixml]
BY_NAME = {c.name: c for c in ALL}


def parsed(c, data):
    """The contender's tree of `data`, through bytes where it takes them."""
    if c.parse_bytes is not None:
        return c.parse_bytes(data)
    return c.parse_str(data.decode())
