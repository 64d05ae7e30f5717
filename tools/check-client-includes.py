#!/usr/bin/env python3
"""Fails an include of a client library's header that the including target
does not link, a client folder that holds more than one library, and client
libraries that link each other (directly or through others).

A client library is one folder of client/; it exports its headers through an
include root of its own (build/client-include/<library>), which its users get
through their links. The compiler already refuses a header of a library that
is not linked when the header is spelled through the include roots, but not a
header found beside the including file or through a relative path: this
check follows every quoted and angled include of every file compiled (tests
included) the way the compiler finds it, and requires each header under
client/ to belong to the compiled target itself or to a library whose include
root the target has (a library it links, directly or through public links).

A library's compile has the include root of every library it links directly
and of those they link publicly, so a cycle among the roots each library is
compiled with is a cycle among their links, and every cycle among the links
shows there: the check names each such ring of libraries and one way round it.

Usage: check-client-includes.py <build folder> [<source folder>] [--census]
"""
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
TARGET = re.compile(r'CMakeFiles/([^/]+)\.dir/')


def compile_entries(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            args = entry.get("arguments") or shlex.split(entry["command"])
            output = entry.get("output") or ""
            if not output and "-o" in args:
                output = args[args.index("-o") + 1]
            match = TARGET.search(output)
            if not match:
                continue
            directory = entry["directory"]
            quote, angle = [], []
            i = 0
            while i < len(args):
                arg = args[i]
                for flag, into in (("-iquote", quote), ("-isystem", angle), ("-I", angle)):
                    if arg == flag and i + 1 < len(args):
                        into.append(os.path.join(directory, args[i + 1]))
                        i += 1
                        break
                    if arg.startswith(flag) and len(arg) > len(flag) and flag != "-isystem":
                        into.append(os.path.join(directory, arg[len(flag):]))
                        break
                i += 1
            yield (match.group(1), os.path.join(directory, entry["file"]),
                   tuple(quote), tuple(angle))


def header_owners(build):
    """The library of each exported header, from the include roots' links."""
    owners = {}
    roots = os.path.join(build, "client-include")
    for library in os.listdir(roots) if os.path.isdir(roots) else ():
        for folder, _, files in os.walk(os.path.join(roots, library)):
            for name in files:
                owners[os.path.realpath(os.path.join(folder, name))] = library
    return owners


class Checker:
    def __init__(self, build, source):
        self.build = os.path.realpath(build)
        self.source = os.path.realpath(source)
        self.client = os.path.join(self.source, "client")
        self.roots = os.path.join(self.build, "client-include")
        self.owners = header_owners(self.build)
        self.entries = list(compile_entries(self.build))
        self.folders = {}
        for target, path, _, _ in self.entries:
            real = os.path.realpath(path)
            if real.startswith(self.client + os.sep):
                self.folders.setdefault(os.path.dirname(real), set()).add(target)
        self.texts = {}
        self.found = {}

    def relative(self, path):
        return os.path.relpath(path, self.source)

    def includes(self, path):
        if path not in self.texts:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            self.texts[path] = [(text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2))
                                for m in INCLUDE.finditer(text)]
        return self.texts[path]

    def find(self, includer, kind, name, quote, angle):
        key = (os.path.dirname(includer) if kind == '"' else "", kind, name, quote, angle)
        if key not in self.found:
            dirs = ([os.path.dirname(includer)] + list(quote) if kind == '"' else []) + list(angle)
            self.found[key] = next((os.path.normpath(os.path.join(d, name)) for d in dirs
                                    if os.path.isfile(os.path.join(d, name))), None)
        return self.found[key]

    def owner(self, real):
        if real in self.owners:
            return self.owners[real]
        libraries = self.folders.get(os.path.dirname(real), set())
        return next(iter(libraries)) if len(libraries) == 1 else None

    def check_includes(self):
        faults = set()
        for target, path, quote, angle in self.entries:
            allowed = {target}
            for d in angle:
                d = os.path.realpath(d)
                if os.path.dirname(d) == self.roots:
                    allowed.add(os.path.basename(d))
            seen, stack = set(), [path]
            while stack:
                current = stack.pop()
                for line, kind, name in self.includes(current):
                    found = self.find(current, kind, name, quote, angle)
                    if not found:
                        continue
                    real = os.path.realpath(found)
                    if not (real.startswith(self.source + os.sep) or real.startswith(self.build + os.sep)):
                        continue
                    if real.startswith(self.client + os.sep):
                        owner = self.owner(real)
                        if owner not in allowed:
                            faults.add("%s:%d: %s includes %s of %s, which %s does not link" % (
                                self.relative(os.path.realpath(current)), line, target, name,
                                owner or "no library (" + self.relative(real) + " is exported by none)",
                                target))
                    if found not in seen:
                        seen.add(found)
                        stack.append(found)
        return sorted(faults)

    def check_folders(self):
        faults = []
        libraries = {}
        for folder, targets in self.folders.items():
            for target in targets:
                libraries.setdefault(target, set()).add(folder)
        for folder, targets in sorted(self.folders.items()):
            name = self.relative(folder)
            if len(targets) > 1:
                faults.append("%s holds more than one library: %s" % (name, ", ".join(sorted(targets))))
        for target, folders in sorted(libraries.items()):
            if len(folders) > 1:
                faults.append("%s has sources in more than one folder: %s" % (
                    target, ", ".join(sorted(self.relative(f) for f in folders))))
        return faults

    def links(self):
        """The client libraries each client library's compile reaches."""
        libraries = set(os.listdir(self.roots)) if os.path.isdir(self.roots) else set()
        graph = {}
        for target, _, _, angle in self.entries:
            if target not in libraries:
                continue
            reached = graph.setdefault(target, set())
            for d in angle:
                d = os.path.realpath(d)
                name = os.path.basename(d)
                if os.path.dirname(d) == self.roots and name != target and name in libraries:
                    reached.add(name)
        return graph

    def check_cycles(self):
        graph = self.links()
        # Tarjan's strongly connected components, without recursion.
        index, low, on_stack, stack, rings = {}, {}, set(), [], []
        counter = 0
        for start in sorted(graph):
            if start in index:
                continue
            work = [(start, iter(sorted(graph.get(start, ()))))]
            index[start] = low[start] = counter
            counter += 1
            stack.append(start)
            on_stack.add(start)
            while work:
                node, children = work[-1]
                child = next(children, None)
                if child is not None:
                    if child not in index:
                        index[child] = low[child] = counter
                        counter += 1
                        stack.append(child)
                        on_stack.add(child)
                        work.append((child, iter(sorted(graph.get(child, ())))))
                    elif child in on_stack:
                        low[node] = min(low[node], index[child])
                    continue
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    ring = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        ring.append(member)
                        if member == node:
                            break
                    if len(ring) > 1:
                        rings.append(sorted(ring))
        faults = []
        for ring in sorted(rings):
            members = set(ring)
            faults.append("%s link each other (%s)" % (
                ", ".join(ring), " -> ".join(self.way_round(graph, ring[0], members))))
        return faults

    @staticmethod
    def way_round(graph, first, members):
        """A shortest way from first back to itself inside its ring."""
        paths = {first: [first]}
        queue = [first]
        while queue:
            node = queue.pop(0)
            for child in sorted(graph.get(node, ())):
                if child not in members:
                    continue
                if child == first:
                    return paths[node] + [first]
                if child not in paths:
                    paths[child] = paths[node] + [child]
                    queue.append(child)
        return [first]

    def census(self):
        for folder, targets in sorted(self.folders.items()):
            print("%d %s: %s" % (len(targets), self.relative(folder), " ".join(sorted(targets))))
        shared = sum(1 for targets in self.folders.values() if len(targets) > 1)
        print("%d of %d client folders hold more than one library" % (shared, len(self.folders)))


def main(argv):
    census = "--census" in argv
    argv = [a for a in argv if a != "--census"]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    source = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    checker = Checker(argv[0], source)
    if census:
        checker.census()
    faults = checker.check_folders() + checker.check_cycles() + checker.check_includes()
    for fault in faults:
        print(fault)
    if faults:
        print("%d include, folder or link faults (see client/README.md)" % len(faults))
        return 1
    print("client includes: %d compiled files checked, every client header comes from a linked library"
          % len(checker.entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
