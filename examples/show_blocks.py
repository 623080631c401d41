"""Print the keyword blocks of a deck, then its nodes and shells read as NumPy columns.

    python examples/show_blocks.py [path/to/deck.k]
"""

import sys
from pathlib import Path

import morvik


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).with_name("small_deck.k"))
    deck = morvik.parse_keyword_file(path)
    print(deck)
    for index, name in enumerate(deck.block_names()):
        block = deck.keyword(index)
        options = " ".join(block["options"])
        print(f"  block {index}: *{name}{' ' + options if options else ''} ({len(block['cards'])} cards)")

    nodes = deck.parse_builtin("NODE")
    print(f"nodes: {len(nodes['nid'])}")
    for nid, x, y, z in zip(nodes["nid"], nodes["x"], nodes["y"], nodes["z"]):
        print(f"  {nid:>8} {x:12.3f} {y:12.3f} {z:12.3f}")
    shells = deck.parse_builtin("ELEMENT_SHELL")
    print(f"shells: {len(shells['EID'])}, nodes of the first: {[int(shells[f'N{k}'][0]) for k in range(1, 5)]}")

    assert deck.to_bytes() == Path(path).read_bytes(), "an unedited deck round-trips byte for byte"


if __name__ == "__main__":
    main()
