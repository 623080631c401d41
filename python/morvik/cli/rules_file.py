"""Rules for `morvik check`: the default set, and rules read from a TOML file.

A rules file is a list of `[[rule]]` tables. Each names its check (the name of
the `Rule` constructor), gives that constructor's arguments as keys and may add
the modifiers `severity`, `only_in` or `except_in`::

    defaults = true                    # start from the default set (else: only these rules)

    [[rule]]
    check = "keyword_forbidden"
    keyword = "CONTROL_IMPLICIT_GENERAL"
    severity = "warning"
    except_in = ["implicit/"]

    [[rule]]
    check = "field_required"
    keyword = "SECTION_SHELL"
    require = { field = "T1", cmp = ">", value = 0 }
    when = { all = [{ field = "ELFORM", cmp = "==", value = 16 }, { not = { field = "NIP", cmp = "==", value = 0 } }] }

A predicate is a table holding either `field`, `cmp` and `value`, or one of
`all` (a list of predicates), `any` (a list) or `not` (one predicate).

Every mistake is reported with the entry and the key it is in ("rule 2
(field_required): require.all[1]: unknown key 'feild'"), since a rules file is
written by hand and a silent default would check less than its author meant.
"""

from __future__ import annotations

import os
import tomllib
from typing import Any, Callable

from morvik import Cmp, Predicate, Rule, Severity

from .errors import UsageError

SEVERITIES = {"error": Severity.Error, "warning": Severity.Warning, "info": Severity.Info}

_CMPS = {
    "==": Cmp.Eq, "eq": Cmp.Eq,
    "!=": Cmp.Ne, "ne": Cmp.Ne,
    "<": Cmp.Lt, "lt": Cmp.Lt,
    "<=": Cmp.Le, "le": Cmp.Le,
    ">": Cmp.Gt, "gt": Cmp.Gt,
    ">=": Cmp.Ge, "ge": Cmp.Ge,
}


class _EntryError(Exception):
    """A mistake inside one entry; `where` is the key path within it ("require.all[1]")."""

    def __init__(self, where: str, message: str) -> None:
        super().__init__(message)
        self.where = where


def _describe(value: object) -> str:
    kinds = {bool: "a boolean", int: "an integer", float: "a float", str: "a text", list: "a list", dict: "a table"}
    return kinds.get(type(value), f"a {type(value).__name__}")


def _text(value: object, where: str) -> str:
    if not isinstance(value, str):
        raise _EntryError(where, f"must be a text, got {_describe(value)}")
    return value


def _rule_value(value: object, where: str) -> int | float | str:
    # Booleans are refused although the Python API reads True as 1: no card field holds a
    # boolean, so `true` in a rules file is a slip, not a way to write 1.
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise _EntryError(where, f"must be an integer, a float or a text, got {_describe(value)}")
    return value


def _values(value: object, where: str) -> list[int | float | str]:
    if not isinstance(value, list):
        raise _EntryError(where, f"must be a list of values, got {_describe(value)}")
    return [_rule_value(v, f"{where}[{i}]") for i, v in enumerate(value)]


def _patterns(value: object, where: str) -> list[str]:
    if isinstance(value, str):
        return [value]
    if not isinstance(value, list):
        raise _EntryError(where, f"must be a text or a list of texts, got {_describe(value)}")
    return [_text(v, f"{where}[{i}]") for i, v in enumerate(value)]


def _predicate(node: object, where: str) -> Predicate:
    if not isinstance(node, dict):
        raise _EntryError(where, f"a predicate must be a table, got {_describe(node)}")
    forms = [k for k in ("field", "all", "any", "not") if k in node]
    if len(forms) != 1:
        raise _EntryError(where, "a predicate holds exactly one of 'field' (with 'cmp' and 'value'), 'all', 'any' or 'not'")
    form = forms[0]
    allowed = {"field", "cmp", "value"} if form == "field" else {form}
    for key in node:
        if key not in allowed:
            raise _EntryError(where, f"unknown key '{key}' in a '{form}' predicate")
    if form == "field":
        for key in ("cmp", "value"):
            if key not in node:
                raise _EntryError(where, f"missing key '{key}'")
        cmp_text = _text(node["cmp"], f"{where}.cmp")
        cmp = _CMPS.get(cmp_text.strip().lower())
        if cmp is None:
            raise _EntryError(
                f"{where}.cmp", f"unknown comparison '{cmp_text}' (use ==, !=, <, <=, >, >= or eq, ne, lt, le, gt, ge)"
            )
        field = _text(node["field"], f"{where}.field")
        return Predicate.field(field, cmp, _rule_value(node["value"], f"{where}.value"))
    inner_where = f"{where}.{form}"
    if form == "not":
        return Predicate.not_(_predicate(node["not"], inner_where))
    children = node[form]
    if not isinstance(children, list):
        raise _EntryError(inner_where, f"must be a list of predicates, got {_describe(children)}")
    preds = [_predicate(child, f"{inner_where}[{i}]") for i, child in enumerate(children)]
    return Predicate.all_(preds) if form == "all" else Predicate.any_(preds)


# Each constructor of `Rule` with the keys that give its arguments, in argument order:
# (key, required, reader). A constructor added to `Rule` must be added here too; the
# tests compare this table with the class.
_Arg = tuple[str, bool, Callable[[object, str], Any]]
CHECKS: dict[str, tuple[_Arg, ...]] = {
    "duplicate_ids": (),
    "duplicate_mesh_ids": (),
    "include_missing": (),
    "references_resolve": (),
    "references_resolve_with_connectivity": (),
    "unreferenced_entities": (),
    "rigid_context": (),
    "parameters_resolve": (),
    "keyword_forbidden": (("keyword", True, _text),),
    "field_forbidden_values": (("keyword", True, _text), ("field", True, _text), ("values", True, _values)),
    "field_required": (("keyword", True, _text), ("require", True, _predicate), ("when", False, _predicate)),
}
_MODIFIERS = ("severity", "only_in", "except_in")


def default_rules() -> list[Rule]:
    """The rules `morvik check` runs without `--rules`."""
    return [
        Rule.duplicate_ids(),
        Rule.duplicate_mesh_ids(),
        Rule.include_missing(),
        Rule.references_resolve(),
        Rule.parameters_resolve(),
        Rule.rigid_context(),
        # Warning is this check's own severity; an override would also raise its Info
        # findings (keywords it could not read) to warnings.
        Rule.unreferenced_entities(),
    ]


def _rule(entry: object) -> tuple[str, Rule]:
    if not isinstance(entry, dict):
        raise _EntryError("", f"must be a table, got {_describe(entry)}")
    if "check" not in entry:
        raise _EntryError("", "missing key 'check' (the rule's constructor, e.g. check = \"duplicate_ids\")")
    check = _text(entry["check"], "check")
    if check not in CHECKS:
        raise _EntryError("check", f"unknown check '{check}' (known: {', '.join(sorted(CHECKS))})")
    args = CHECKS[check]
    known = {"check", *_MODIFIERS, *(name for name, _, _ in args)}
    for key in entry:
        if key not in known:
            raise _EntryError(key, f"unknown key '{key}' for check '{check}'")
    values = []
    for name, required, read in args:
        if name in entry:
            values.append(read(entry[name], name))
        elif required:
            raise _EntryError("", f"missing key '{name}'")
        else:
            values.append(None)
    try:
        rule = getattr(Rule, check)(*values)
    except (ValueError, TypeError) as e:  # the constructor's own word, e.g. an empty keyword name
        raise _EntryError("", str(e)) from None
    if "severity" in entry:
        word = _text(entry["severity"], "severity")
        severity = SEVERITIES.get(word.strip().lower())
        if severity is None:
            raise _EntryError("severity", f"unknown severity '{word}' (use error, warning or info)")
        rule = rule.with_severity(severity)
    if "only_in" in entry and "except_in" in entry:
        raise _EntryError("", "give 'only_in' or 'except_in', not both: a rule has one scope")
    if "only_in" in entry:
        rule = rule.only_in(_patterns(entry["only_in"], "only_in"))
    if "except_in" in entry:
        rule = rule.except_in(_patterns(entry["except_in"], "except_in"))
    return check, rule


def load_rules(path: str) -> list[Rule]:
    """The rules of a TOML rules file; `UsageError` naming the entry and key for any mistake."""
    try:
        with open(path, "rb") as f:
            doc = tomllib.load(f)
    except OSError as e:
        raise UsageError(f"{path}: cannot read the rules file: {e.strerror or e}") from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise UsageError(f"{path}: not a valid TOML file: {e}") from None
    for key in doc:
        if key not in ("rule", "defaults"):
            raise UsageError(f"{path}: unknown key '{key}' (a rules file holds 'defaults' and [[rule]] tables)")
    defaults = doc.get("defaults", False)
    if not isinstance(defaults, bool):
        raise UsageError(f"{path}: 'defaults' must be true or false, got {_describe(defaults)}")
    entries = doc.get("rule", [])
    if not isinstance(entries, list):
        raise UsageError(f"{path}: 'rule' must be an array of tables, written [[rule]]")
    rules = default_rules() if defaults else []
    for number, entry in enumerate(entries, 1):
        check = entry.get("check") if isinstance(entry, dict) else None
        name = f"rule {number} ({check})" if isinstance(check, str) and check in CHECKS else f"rule {number}"
        try:
            rules.append(_rule(entry)[1])
        except _EntryError as e:
            where = f"{e.where}: " if e.where else ""
            raise UsageError(f"{os.fspath(path)}: {name}: {where}{e}") from None
    return rules
