#!/usr/bin/env python3
"""Fails when the modules of a Python package import each other in a circle,
when a module imports a sibling anywhere but at the top of the file, or when
importing a module changes a sibling (registration by import).

    tools/check_import_cycles.py scripts/zkmcp

A module's sibling imports (`from . import a, b` and `from .a import x`) are
its edges; the import order of the package is then a topological order,
and no module's import-time code can meet a half-built sibling.
"""
import ast
import os
import sys


def sibling_imports(path):
    """(names of siblings imported at the top of the module, problems)."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    top, problems = set(), []
    body_started = False
    for node in tree.body:
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if body_started:
                problems.append("%s:%d: sibling import below the top of the file" % (path, node.lineno))
            top.update([node.module] if node.module else [a.name for a in node.names])
            continue
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            continue
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
            continue  # the docstring
        body_started = True
        for target in _changed_at_import(node):
            if _root(target) in top:
                problems.append("%s:%d: changes its sibling %s when imported" % (path, node.lineno, _root(target)))
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level >= 1 and node not in tree.body:
            problems.append("%s:%d: sibling import inside a function or block" % (path, node.lineno))
    return top, problems


def _root(node):
    while isinstance(node, (ast.Attribute, ast.Subscript, ast.Call)):
        node = node.func if isinstance(node, ast.Call) else node.value
    return node.id if isinstance(node, ast.Name) else None


def _changed_at_import(node):
    """What a top-level statement writes to or calls a method of, through an
    attribute: `a.b = x`, `a.b[k] = x`, `a.b.update(...)`."""
    if isinstance(node, (ast.Assign, ast.AugAssign, ast.AnnAssign)):
        targets = node.targets if isinstance(node, ast.Assign) else [node.target]
        return [t for t in targets if isinstance(t, (ast.Attribute, ast.Subscript))]
    if isinstance(node, ast.Expr) and isinstance(node.value, ast.Call) and isinstance(node.value.func, ast.Attribute):
        return [node.value.func.value] if isinstance(node.value.func.value, (ast.Attribute, ast.Subscript)) else []
    return []


def find_cycle(edges):
    """One import circle as a list of modules, or None."""
    state = {}

    def visit(module, path):
        state[module] = "open"
        for other in sorted(edges.get(module, ())):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other, path + [other])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(edges):
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


def check(folder):
    edges, problems = {}, []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name == "__init__.py":
            continue
        top, found = sibling_imports(os.path.join(folder, name))
        edges[name[:-3]] = top
        problems += found
    cycle = find_cycle(edges)
    if cycle:
        problems.append("%s: import cycle: %s" % (folder, " -> ".join(cycle)))
    return problems


def main(argv):
    problems = []
    for folder in argv or ["scripts/zkmcp"]:
        problems += check(folder)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
