"""The id space each reference field names, as the solver numbers its entities.

The keyword data marks a field with the kind of entity it names, in the
coarse kinds of a structural deck: every element field says "Element", every
part field "Part". The solver keeps finer id spaces than that:

* each element class is numbered on its own: solid 7 and shell 7 are two
  elements, so a shell history request names a shell, not "an element";
* the incompressible-flow solver keeps its own parts, sections and materials
  (*ICFD_PART 1 and *PART 1 are two parts of one deck), and its keywords and
  the mesher's (*MESH_...) name those.

solver_refs() turns the data's marks into these spaces. It also adds the
few marks the data lacks where a missing mark hides a real fault (an
undefined part in *BOUNDARY_PRESCRIBED_MOTION_RIGID went unreported while
the same id in *LOAD_RIGID_BODY was found). The build applies it to every
entry before the tables are written.
"""

# Name words that say which element class a keyword's element fields name,
# tried on the name's words from the left (DEFINE_ELEMENT_DEATH_THICK_SHELL:
# THICK then SHELL is a thick shell).
_CLASS_WORDS = {
    "TSHELL": "ThickShellElement",
    "SHELL": "ShellElement",
    "SOLID": "SolidElement",
    "HEX": "SolidElement",
    "BEAM": "BeamElement",
    "DISCRETE": "DiscreteElement",
    "SPH": "SphElement",
}

_ICFD_KINDS = {"Part": "IcfdPart", "Section": "IcfdSection", "Material": "IcfdMaterial"}

# Marks the data lacks: (entry, field) -> kinds.
_ADDED = {
    **{(name, "PID"): ("Part",) for name in (
        "BOUNDARY_PRESCRIBED_MOTION_RIGID",
        "BOUNDARY_PRESCRIBED_MOTION_RIGID_BNDOUT2DYNAIN",
        "BOUNDARY_PRESCRIBED_MOTION_RIGID_LOCAL",
        "BOUNDARY_PRESCRIBED_MOTION_RIGID_LOCAL_BNDOUT2DYNAIN",
    )},
    # The flow part's section and material (its card is PID SECID MID).
    **{(name, field): (kind,) for name in ("ICFD_PART", "ICFD_PART_VOL")
       for field, kind in (("SECID", "Section"), ("MID", "Material"))},
}


def element_class(entry_name):
    """The element kind a keyword's element fields name, or None (any class)."""
    words = entry_name.split("_")
    for i, word in enumerate(words):
        if word == "THICK" and i + 1 < len(words) and words[i + 1] == "SHELL":
            return "ThickShellElement"
        if word in _CLASS_WORDS:
            return _CLASS_WORDS[word]
    return None


def flow_solver(entry_name):
    return entry_name.startswith("ICFD_") or entry_name.startswith("MESH_")


def solver_refs(entry_name, field_name, refs):
    """The kinds field `field_name` of entry `entry_name` names, from the data's `refs`."""
    refs = _ADDED.get((entry_name, field_name), refs)
    out = []
    for kind in refs:
        if kind == "Element":
            kind = element_class(entry_name) or kind
        elif flow_solver(entry_name):
            kind = _ICFD_KINDS.get(kind, kind)
        out.append(kind)
    return tuple(out)


def apply(entries, entry_type, field_type):
    """The entries with every field's marks in the solver's id spaces."""
    out = []
    for e in entries:
        cards = tuple(
            tuple(field_type(f.name, f.kind, f.width, solver_refs(e.name, f.name, f.refs)) for f in card)
            for card in e.cards)
        out.append(entry_type(e.name, cards))
    return out
