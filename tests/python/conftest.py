import os
import sys

# The suite tests the installed module; MORVAXEL_BUILD_DIR points it at a
# developer build instead.
_build = os.environ.get("MORVAXEL_BUILD_DIR")
if _build:
    sys.path.insert(0, os.path.abspath(_build))
