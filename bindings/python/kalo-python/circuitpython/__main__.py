"""python3 -m kalo.circuitpython SCRIPT [ARGS]: see kalo.circuitpython."""

import sys

from kalo.circuitpython import main

sys.exit(main())
