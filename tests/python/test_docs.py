"""help(mox) and help(mox.travel_times) read as documentation, and the
type stub covers every public name."""

import ast
import pydoc

import pytest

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
