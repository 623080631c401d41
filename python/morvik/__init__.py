"""morvik: fast, exact access to LS-DYNA keyword decks, result files and crash-test signals.

Everything public of the native module ``_morvik`` is re-exported here, so
``morvik.parse_keyword_file`` and ``_morvik.parse_keyword_file`` are the same object.
"""

from _morvik import *  # noqa: F401,F403
import _morvik as _native

from . import batch  # noqa: E402  (many decks at once, here or on a Dask cluster)
from . import library  # noqa: E402  (what the built-in keyword library holds)
from . import schema  # noqa: E402  (keyword schemas declared as classes)
from .schema import keyword  # noqa: E402

__all__ = [name for name in dir(_native) if not name.startswith("_")]
__version__ = "0.1.0"
