"""Print the keyword blocks of a deck: name, options and cards.

    python examples/show_blocks.py [path/to/deck.k]
"""

import sys
from pathlib import Path

import morvik


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).with_name("small_deck.k"))
    deck = morvik.parse_keyword_file(path)
    print(deck)
    for index in range(deck.num_blocks):
        block = deck.keyword(index)
        options = " ".join(block["options"])
        print(f"*{block['name']}{' ' + options if options else ''}")
        for card in block["cards"]:
            print("    " + " | ".join(card))
    assert deck.to_bytes() == Path(path).read_bytes(), "round trip must be byte for byte"


if __name__ == "__main__":
    main()
