"""Objects whose constructor never ran (made with __new__ alone) raise
TypeError from every member instead of reading unconstructed memory. Each
case runs in a child interpreter, since the fault being guarded against
takes the whole process down."""

import subprocess
import sys
import textwrap

import pytest

from package_under_test import _morvaxel, subprocess_env

SETUP = """
import _morvaxel
Document, Element, XPath = _morvaxel.Document, _morvaxel.Element, _morvaxel.XPath
blank = Document.__new__(Document)
blank_xpath = XPath.__new__(XPath)
doc = _morvaxel.parse("<a><b/></a>")
"""

CASES = {
    "Document.element_count": "blank.element_count",
    "Document.root": "blank.root",
    "Document.xpath": "blank.xpath('a')",
    "Document.xpath_string": "blank.xpath_string('a')",
    "Document.to_xml": "blank.to_xml()",
    "Document.to_xml compact": "blank.to_xml(False)",
    "XPath applied to it": "XPath('a')(blank)",
    "XPath.string applied to it": "XPath('a').string(blank)",
    "XPath.__call__": "blank_xpath(doc)",
    "XPath.string": "blank_xpath.string(doc)",
    "XPath.path": "blank_xpath.path",
    "XPath repr": "repr(blank_xpath)",
    "Element.__new__": "Element.__new__(Element)",
    "Element()": "Element()",
    "object.__new__(Element)": "object.__new__(Element)",
    "Element subclass": "type('E', (Element,), {})()",
}


@pytest.mark.parametrize("code", CASES.values(), ids=CASES.keys())
def test_member_raises_type_error(code):
    script = SETUP + textwrap.dedent(f"""
        try:
            {code}
        except TypeError:
            print("TypeError")
        else:
            print("no error")
        """)
    result = subprocess.run(
        [sys.executable, "-c", script],
        env=subprocess_env(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (result.returncode, result.stdout.strip()) == (0, "TypeError"), result.stderr


def test_initialising_later_gives_a_working_document():
    doc = _morvaxel.Document.__new__(_morvaxel.Document)
    doc.__init__("<a><b>t</b></a>")
    assert (doc.element_count, doc.root.name, doc.xpath_string("b")) == (2, "a", "t")
