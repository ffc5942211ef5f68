"""help(mox) and help(mox.travel_times) read as documentation, and the
type stub covers every public name with the implementation's signatures."""

import ast
import dataclasses
import inspect
import pydoc

from conftest import ROOT, import_mox

mox = import_mox()


def test_help_shows_the_signatures_and_their_meaning():
    text = pydoc.render_doc(mox, renderer=pydoc.plaintext)
    assert "travel_times(depth, *, lon=None, lat=None, epicentres" in text
    doc = pydoc.render_doc(mox.travel_times, renderer=pydoc.plaintext)
    for word in ("epicentres", "substitute", "normalize", "region", "Error"):
        assert word in doc


def test_the_stub_names_every_public_name():
    stub = ast.parse((ROOT / "python" / "mox" / "__init__.pyi").read_text())
    names = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    names |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    assert set(mox.__all__) <= names


def test_the_stub_has_the_signatures_and_fields_of_the_implementation():
    """The type stub says what the code takes: every function's parameters and every result's fields."""
    stub = ast.parse((ROOT / "python" / "mox" / "__init__.pyi").read_text())
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            stubbed = [(x.arg, "positional") for x in a.posonlyargs + a.args]
            stubbed += [(x.arg, "keyword") for x in a.kwonlyargs]
            real = [(name, "keyword" if p.kind == p.KEYWORD_ONLY else "positional")
                    for name, p in inspect.signature(getattr(mox, node.name)).parameters.items()]
            assert stubbed == real, node.name
        elif isinstance(node, ast.ClassDef) and dataclasses.is_dataclass(getattr(mox, node.name)):
            stubbed = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
            real = [f.name for f in dataclasses.fields(getattr(mox, node.name)) if not f.name.startswith("_")]
            assert stubbed == real, node.name


def test_help_of_the_results_shows_their_fields_and_methods_not_dataclass_boilerplate():
    for cls in (mox.TravelTimes, mox.Picks, mox.Grid):
        text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
        for boilerplate in ("__dataclass_fields__", "__init__", "Initialize self", "__setattr__", "_header"):
            assert boilerplate not in text, (cls.__name__, boilerplate)
        assert "to_" in text and cls.__doc__.split("\n")[0] in text
