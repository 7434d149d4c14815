#!/usr/bin/env python3
"""The layer check: passes the real tree, fails small trees that break a rule, naming the file,
the include and the rule.

Usage: check_layers_test.py <check_layers.py> <rules file of the build> <source root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK, RULES, ROOT = sys.argv[1:4]

# A four-layer tree: util <- db <- sync, and commands beside sync; relay on util only.
FIXTURE_RULES = """\
util src/util
db src/db util
commands src/commands db
sync src/sync db
shell src/shell sync commands
relay relay util
"""
CLEAN_FILES = {
    'src/util/result.h': '#pragma once\n',
    'src/db/connection.h': '#pragma once\n#include "util/result.h"\n',
    'src/sync/manager.cpp': '#include "db/connection.h"\n#include "util/result.h"\n#include <vector>\n',
    'src/shell/window.cpp': '#include <gtk/gtk.h>\n#include "sync/manager.h"\n',
    'relay/relay_store.cpp': '#include "relay/relay_store.h"\n#include "util/result.h"\n',
}


def run_check(root, rules_path):
    return subprocess.run([sys.executable, CHECK, '--rules', rules_path, '--root', root],
                          capture_output=True, text=True)


class FixtureTree:
    def __init__(self, extra_files, rules=FIXTURE_RULES):
        self.dir = tempfile.TemporaryDirectory()
        files = dict(CLEAN_FILES)
        files.update(extra_files)
        for path, text in files.items():
            full = os.path.join(self.dir.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        self.rules = os.path.join(self.dir.name, 'layers.txt')
        with open(self.rules, 'w', encoding='utf-8') as f:
            f.write(rules)

    def check(self):
        return run_check(self.dir.name, self.rules)

    def close(self):
        self.dir.cleanup()


class LayerCheckTest(unittest.TestCase):
    def test_real_tree_keeps_to_its_layers(self):
        result = run_check(ROOT, RULES)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_fixture_tree_without_breaches_passes(self):
        tree = FixtureTree({})
        try:
            result = tree.check()
            self.assertEqual(result.returncode, 0, result.stderr)
        finally:
            tree.close()

    def test_breaches_fail_with_file_include_and_rule(self):
        cases = [
            ('upward include',
             {'src/db/schema.cpp': '#include "util/result.h"\n#include "sync/manager.h"\n'},
             'src/db/schema.cpp:2: includes "sync/manager.h" of layer sync, but layer db may include only db and util'),
            ('include of a layer beside it',
             {'src/commands/contacts.cpp': '#include "sync/manager.h"\n'},
             'src/commands/contacts.cpp:1: includes "sync/manager.h" of layer sync, but layer commands may '
             'include only commands and util, db'),
            ('relay reaching into the client',
             {'relay/relay_requests.cpp': '#include "sync/manager.h"\n'},
             'relay/relay_requests.cpp:1: includes "sync/manager.h" of layer sync, but layer relay may include '
             'only relay and util'),
            ('include that names no layer folder',
             {'src/db/schema.cpp': '#include "connection.h"\n'},
             'src/db/schema.cpp:1: includes "connection.h", which names no layer folder'),
            ('window header below the shell',
             {'src/sync/auto_sync.cpp': '#include <glib.h>\n'},
             'src/sync/auto_sync.cpp:1: includes <glib.h>, but only layer shell may include GTK'),
            ('source file outside every layer folder',
             {'src/misc/helper.cpp': '#include "util/result.h"\n'},
             'src/misc/helper.cpp: lies in no layer folder'),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                tree = FixtureTree(files)
                try:
                    result = tree.check()
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(expected, result.stderr)
                finally:
                    tree.close()

    def test_layer_table_with_a_cycle_is_refused(self):
        tree = FixtureTree({}, rules=FIXTURE_RULES.replace('util src/util\n', 'util src/util sync\n'))
        try:
            result = tree.check()
            self.assertEqual(result.returncode, 1)
            self.assertIn('layers form a cycle', result.stderr)
        finally:
            tree.close()


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]])
