"""Morvaxel: High-performance XML parser for Python.

The parsing, the queries and the writer live in the extension module
``_morvaxel``; this package is its typed public face and adds the
``morvaxel`` command line (``python -m morvaxel``), ``read_xml`` for pandas
(``morvaxel[pandas]``) and ``morvaxel.dask.read_xml`` for Dask
(``morvaxel[dask]``); neither extra is needed to import the package.

    >>> import morvaxel
    >>> doc = morvaxel.parse('<r><item id="3">x</item></r>')
    >>> doc.root.children[0].attr("id")
    '3'
"""

from _morvaxel import Document, Element, XPath, parse, parse_file, validate
from morvaxel.frames import read_xml

__all__ = ["Document", "Element", "XPath", "parse", "parse_file", "read_xml", "validate"]

# The one place the version is written: the build reads it from here into
# the wheel's metadata.
__version__ = "0.1.0"
