"""Parse an XML file and print what it holds."""

import sys

import _morvaxel


def main(path: str) -> None:
    doc = _morvaxel.parse_file(path)
    root = doc.root
    print(f"{path}: {doc.element_count} elements, root <{root.name}>")
    for child in root.children[:5]:
        print(f"  {child!r} {child.attrs}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/catalog.xml")
