"""operations/table.json, the one declaration of every workspace operation,
against the MCP script: the table's own checks, the tools the script runs
itself, and its tool list read from the table."""
import copy
import importlib.util
import json
import os
import unittest

from support import SOURCE, load_script

spec = importlib.util.spec_from_file_location("operations_generate", os.path.join(SOURCE, "operations", "generate.py"))
generate = importlib.util.module_from_spec(spec)
spec.loader.exec_module(generate)


class TableTest(unittest.TestCase):
    def setUp(self):
        with open(generate.TABLE, encoding="utf-8") as f:
            self.table = json.load(f)

    def test_the_table_is_sound(self):
        generate.check_table(self.table)

    def test_faults_in_the_table(self):
        def first(table):
            return table["operations"][0]
        cases = [
            ("twice", lambda t: t["operations"].append(copy.deepcopy(first(t))), "declared twice"),
            ("nowhere", lambda t: first(t).update(runs=[]), "`runs` must list"),
            ("an unknown place", lambda t: first(t).update(runs=["server"]), "`runs` must list"),
            ("an unknown caller", lambda t: first(t).update(callers=["robot"]), "`callers` must list"),
            ("a phone name without the phone", lambda t: first(t).update(phone="x", callers=["agent"]),
             "a phone name needs the phone"),
            ("one phone name for two", lambda t: [op.update(phone="same", callers=["agent", "phone"])
                                                  for op in t["operations"][:2]], "phone name same given twice"),
            ("a required parameter not declared", lambda t: first(t).update(required=["nope"]), "`required` must name"),
            ("an unknown field", lambda t: first(t).update(rnus=["page"]), "unknown fields rnus"),
        ]
        for label, plant, message in cases:
            with self.subTest(label):
                table = copy.deepcopy(self.table)
                plant(table)
                with self.assertRaises(generate.TableError) as caught:
                    generate.check_table(table)
                self.assertIn(message, str(caught.exception))

    def test_the_script_runs_exactly_its_operations(self):
        ops = generate.load()
        tools = load_script().tool_calls
        problems = generate.body_problems(ops, {"script": list(tools.SCRIPT_TOOLS)})
        self.assertEqual([p for p in problems if p.startswith("script:")], [])
        forwarded = {op["name"] for op in ops if "page" in op["runs"]}
        self.assertLessEqual(set(tools.FORWARDED), forwarded)

    def test_the_tool_list_is_the_table(self):
        ops = [op for op in generate.load() if "agent" in op["callers"]]
        tools = load_script().catalogue.TOOLS
        self.assertEqual([t["name"] for t in tools], [op["name"] for op in ops])
        for tool, op in zip(tools, ops):
            self.assertEqual(tool["description"], op["description"])
            self.assertEqual(tool["inputSchema"], {"type": "object", "properties": op["properties"],
                                                   "required": op["required"]})

    def test_the_generated_files_are_current(self):
        self.assertEqual(generate.main(["check"]), 0)


if __name__ == "__main__":
    unittest.main()
