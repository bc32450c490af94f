"""``python -m morvaxel``: the command line, as the ``morvaxel`` script."""

from morvaxel.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
