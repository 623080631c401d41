"""`python -m morvik`: the `morvik` command line."""

import sys

from morvik.cli import main

sys.exit(main())
