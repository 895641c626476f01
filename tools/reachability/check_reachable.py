#!/usr/bin/env python3
"""Finds the project's functions that no program of the client can reach.

Two looks, both cheap enough for every CI run:
- Linker: each shipped program is linked once more, from the objects the build already made
  (compiled with -ffunction-sections), with every project library taken whole and the linker
  told to drop and name unused sections. A project function dropped from every program that
  holds its object file is code no running path reaches.
- Source: functions defined inside a class in a project header are emitted only where used, so
  the linker never sees an unused one. Such a member is named when no file of the programs'
  sources (outside its own definition and comments) names it.

A finding fails the check unless `reviewed.txt` beside this file lists it with its reason, or
it is a test knob (see TEST_KNOB_RULE). Usage:
    check_reachable.py --build BUILD_DIR --root SOURCE_ROOT [--print-all]
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

# The programs whose running paths count, as ninja names them.
PROGRAMS = [
    "Client/app/kestrova-derav",
    "Client/app/KVCrashMonitor",
    "Client/app/KVHelperInstaller",
    "tools/kestro-setup/kestro-setup",
    "tools/kvcall/kvcall",
]

# The folders whose code the check answers for. helpers-core (HelperCommon, ShellExtCommon, the
# extensions' core) is shared with the Windows programs, which are not linked here.
PROJECT_FOLDERS = ("Client/", "NautilusExtension/", "tools/kestro-setup/", "tools/kvcall/")

# Test knobs: the switches tests turn, never the program. Their one rule is where they are
# declared: under a comment that says "test knob" (see test_knobs).
TEST_KNOB_RULE = "declared under a 'Test knob' comment"

# Outside code instantiated from the project's (containers, Qt and Boost templates): not ours.
OUTSIDE_PREFIXES = ("std::", "__gnu_cxx::", "boost::", "rapidjson::", "QtPrivate::", "QtMetaTypePrivate::",
                    "QtSharedPointer::", "QList<", "QMap<", "QMapNode<", "QMapData<", "QHash<", "QVector<",
                    "QSet<", "QSharedPointer<", "QMetaTypeId", "QMetaTypeFunctionHelper", "QFutureInterface<",
                    "QtConcurrent::", "QFuture<", "QForeachContainer", "QScopedPointer", "qRegisterNormalizedMetaType",
                    "QtGlobalStatic::", "QStringBuilder<", "QExplicitlySharedDataPointer<", "QSharedDataPointer<",
                    "QPointer<", "QWeakPointer<", "QQueue<", "QLinkedList<", "QMultiMap<", "QMultiHash<",
                    "qvariant_cast", "QVariant::value<", "QVariant::fromValue<", "QVariant::setValue<",
                    "QMetaType::", "operator<< <", "operator>> <", "QtMetaContainerPrivate::", "QIterable")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def link_command(build, target):
    lines = run(["ninja", "-C", build, "-t", "commands", target]).splitlines()
    link = lines[-1]
    # ": && c++ ... && :" as CMake writes it
    link = re.sub(r"^:\s*&&\s*", "", link)
    link = re.sub(r"\s*&&\s*:\s*$", "", link)
    return shlex.split(link)


def is_project_archive(build, arg):
    if not arg.endswith(".a"):
        return False
    path = os.path.normpath(os.path.join(build, arg))
    return path.startswith(os.path.normpath(build) + os.sep)


def relink(build, target, scratch):
    """Links the target again keeping every project object; returns its dropped sections."""
    args = link_command(build, target)
    out = args.index("-o")
    args[out + 1] = os.path.join(scratch, os.path.basename(target))
    archives, rest, seen = [], [], set()
    for arg in args:
        if is_project_archive(build, arg):
            if arg not in seen:
                seen.add(arg)
                archives.append(arg)
        else:
            rest.append(arg)
    command = rest + ["-Wl,--whole-archive"] + archives + ["-Wl,--no-whole-archive",
                                                          "-Wl,--gc-sections", "-Wl,--print-gc-sections"]
    result = subprocess.run(command, cwd=build, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"relinking {target} failed:\n{result.stderr[-4000:]}")
    dropped = set()
    # lld: "removing unused section lib.a(file.o):(.text._Z...)"
    pattern = re.compile(r"removing unused section (.+?):\(\.text\.(.+)\)$")
    for line in (result.stdout + result.stderr).splitlines():
        m = pattern.search(line)
        if m:
            # GCC's hot/cold splitting prefixes the symbol
            dropped.add((m.group(1), re.sub(r"^(unlikely|hot|startup|exit)\.", "", m.group(2))))
    return set(archives), dropped


def object_source(build, member):
    """Maps 'dir/lib.a(file.cpp.o)' to the source folder its library builds from, best effort."""
    m = re.match(r"(.+)\((.+)\)$", member)
    archive = m.group(1) if m else member
    rel = os.path.relpath(os.path.normpath(os.path.join(build, archive)), build)
    return os.path.dirname(rel) + "/", m.group(2) if m else ""


def demangle(names):
    if not names:
        return {}
    ordered = sorted(names)
    out = subprocess.run(["c++filt"], input="\n".join(ordered), capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return dict(zip(ordered, out))


def is_outside(name):
    stripped = re.sub(r"^(?:[\w:<>,* &]+?\s)?(?=[\w:~]+(?:<|::|\())", "", name, count=1)
    return any(stripped.startswith(p) or name.startswith(p) for p in OUTSIDE_PREFIXES) or "{lambda" in name


def linker_findings(build):
    with tempfile.TemporaryDirectory() as scratch:
        holders = {}    # archive -> programs that hold it
        dropped_by = {}  # (archive member, symbol) -> programs that dropped it
        for target in PROGRAMS:
            archives, dropped = relink(build, target, scratch)
            for a in archives:
                holders.setdefault(a, set()).add(target)
            for member, symbol in dropped:
                dropped_by.setdefault((member, symbol), set()).add(target)
    dead = set()
    for (member, symbol), programs in dropped_by.items():
        archive = re.sub(r"\(.*\)$", "", member)
        folder, _ = object_source(build, member)
        if not folder.startswith(PROJECT_FOLDERS):
            continue
        if programs >= holders.get(archive, set()):
            dead.add(symbol)
    names = demangle(dead)
    return sorted({n for n in names.values() if not is_outside(n)})


CLASS_RE = re.compile(r"^\s*(?:class|struct)\s+(?:\w+\s+)?(\w+)\b[^;]*$")
INLINE_MEMBER_RE = re.compile(
    r"^\s*(?:(?:static|virtual|inline|constexpr|explicit|friend|Q_INVOKABLE)\s+)*"
    r"(?:[\w:<>,*&\s]+?\s+[*&]*)?(\w+)\s*\([^;]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?\{")
PURE_VIRTUAL_RE = re.compile(r"^\s*virtual\s+[^;(]*?\b(\w+)\s*\([^;]*\)\s*(?:const\s*)?(?:noexcept\s*)?=\s*0\s*;")
KEYWORDS = {"if", "for", "while", "switch", "return", "catch", "sizeof", "operator", "Q_OBJECT", "Q_EMIT", "emit"}
NOT_TYPES = {"return", "else", "throw", "case", "new", "delete", "co_return", "emit", "Q_EMIT", "not", "and", "or"}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def source_files(root, folders):
    for folder in folders:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if f.endswith((".h", ".hpp", ".cpp", ".cc", ".py")):
                    yield os.path.join(dirpath, f)


def is_declaration(line, start):
    """Whether the name starting at `start` of `line` is declared or defined there, not used."""
    before = line[:start]
    if re.search(r"(->|\.|&)\s*$", before) or re.search(r"&\s*\w+(::\w+)*::$", before):
        return False
    before = re.sub(r"\w+::$", "", before.rstrip())  # Class::name( of a definition
    m = re.search(r"(\w+)\s*[*&]*\s*$", before)
    if not m or m.group(1) in NOT_TYPES:
        return False
    # a type right before the name, at the start of a statement: only type words before it
    head = re.sub(r"<[^;()]*>", " ", before[:m.start()])
    return all(re.fullmatch(r"[\w:]+|[*&]+", token) and token not in NOT_TYPES
               for token in head.replace("*", " * ").replace("&", " & ").split())


def use_counts(texts, names):
    pattern = re.compile(r"\b(" + "|".join(sorted(map(re.escape, names), key=len, reverse=True)) + r")\b")
    uses = dict.fromkeys(names, 0)
    for text in texts.values():
        for line in strip_comments(text).splitlines():
            for m in pattern.finditer(line):
                if not is_declaration(line, m.start()):
                    uses[m.group(1)] += 1
    return uses


def header_members(texts):
    """(class, member, pure) of members defined, or declared pure virtual, inside a class in a
    header."""
    members = []
    for path, text in texts.items():
        if not path.endswith(".h"):
            continue
        lines = strip_comments(text).splitlines()
        current_class = None
        depth = 0
        class_depth = None
        for number, line in enumerate(lines):
            m = CLASS_RE.match(line)
            opens = "{" in line or (number + 1 < len(lines) and lines[number + 1].strip().startswith("{"))
            if m and current_class is None and opens:
                current_class = m.group(1)
                class_depth = depth
            if current_class is not None and depth == class_depth + 1:
                fm = INLINE_MEMBER_RE.match(line)
                pm = PURE_VIRTUAL_RE.match(line)
                found = fm or pm
                if found and found.group(1) not in KEYWORDS and found.group(1) != current_class:
                    members.append((current_class, found.group(1), bool(pm)))
            depth += line.count("{") - line.count("}")
            if current_class is not None and depth <= class_depth:
                current_class = None
                class_depth = None
    return members


def subclasses(texts, base):
    """`base` and the classes deriving from it, directly or not."""
    derived = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:([^{;]*)")
    edges = []
    for text in texts.values():
        for m in derived.finditer(strip_comments(text)):
            edges.append((m.group(1), set(re.findall(r"\w+", m.group(2)))))
    family, grew = {base}, True
    while grew:
        grew = False
        for name, bases in edges:
            if name not in family and bases & family:
                family.add(name)
                grew = True
    return family


def called_through(texts, family, member):
    """Whether `member` is called in a file that names one of the `family` types: a pure virtual
    member's common name (widget, apply) is called all over, but through its interface only where
    the interface is named."""
    types = re.compile(r"\b(?:" + "|".join(sorted(family)) + r")\b")
    call = re.compile(r"\b" + member + r"\s*\(")
    for text in texts.values():
        code = strip_comments(text)
        if not types.search(code):
            continue
        for line in code.splitlines():
            for m in call.finditer(line):
                if not is_declaration(line, m.start()):
                    return True
    return False


def header_member_findings(root):
    """Members defined inside a class in a project header, or declared pure virtual there, that no
    program source calls or takes the address of. A pure virtual one counts as called only through
    an object of its class or of a class deriving from it."""
    texts = {path: read_text(path) for path in source_files(root, PROJECT_FOLDERS)}
    members = header_members(texts)
    uses = use_counts(texts, {name for _, name, _ in members})
    dead = set()
    for cls, name, pure in members:
        if uses[name] == 0 or (pure and not called_through(texts, subclasses(texts, cls), name)):
            dead.add(f"{cls}::{name}")
    return sorted(dead)


KNOB_COMMENT = re.compile(r"^\s*//.*\btest knobs?\b", re.IGNORECASE)
KNOB_SECTION = re.compile(r"^\s*//\s*---.*\btest knobs?\b", re.IGNORECASE)
SECTION = re.compile(r"^\s*//\s*---")


def test_knobs(root):
    """The functions declared under a "Test knob" comment ("Class::name", or "name" outside a
    class): the declarations right after that comment, up to the next comment or blank line, or,
    under a "--- Test knobs ---" heading, up to the next heading or the end of the file."""
    knobs = set()
    for path in source_files(root, PROJECT_FOLDERS):
        if not path.endswith(".h"):
            continue
        in_block = in_section = declared = False
        classes = []  # (name, depth)
        depth = 0
        for line in read_text(path).splitlines():
            stripped = line.strip()
            if KNOB_SECTION.match(line):
                in_section = True
                continue
            if SECTION.match(line):
                in_section = False
            if KNOB_COMMENT.match(line):
                in_block, declared = True, False
                continue
            if not stripped or (stripped.startswith("//") and declared):
                in_block = False
            code = re.sub(r"//.*", "", line)
            m = CLASS_RE.match(code)
            if m and "{" in code:
                classes.append((m.group(1), depth))
            if (in_block or in_section) and code.strip():
                declared = True
                for fm in re.finditer(r"(~?\w+)\s*\(", code):
                    owner = classes[-1][0] if classes else None
                    knobs.add(f"{owner}::{fm.group(1)}" if owner else fm.group(1))
            depth += code.count("{") - code.count("}")
            while classes and depth <= classes[-1][1]:
                classes.pop()
    return knobs


def is_knob(name, knobs):
    parts = name.split("::")
    return parts[-1] in knobs or "::".join(parts[-2:]) in knobs


def reviewed_entries(path):
    entries = {}
    if not os.path.exists(path):
        return entries
    for line in read_text(path).splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        name, _, reason = line.partition("\t")
        entries[name.strip()] = reason.strip()
    return entries


def reviewed_entry(name, reviewed):
    """The entry of the reviewed list that covers `name`: itself, or "Class::*" for all of a class."""
    if name in reviewed:
        return name
    owner = name.rsplit("::", 1)[0] if "::" in name else None
    while owner:
        if owner + "::*" in reviewed:
            return owner + "::*"
        owner = owner.rsplit("::", 1)[0] if "::" in owner else None
    return None


def short_name(demangled):
    """'R ns::Class::method<T>(args) const [clone .x]' -> 'ns::Class::method<T>'; a thunk is
    named as the function it leads to."""
    name = demangled.replace("(anonymous namespace)", "{anonymous}")
    name = re.sub(r"^(?:non-virtual |virtual )?thunk to ", "", name)
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            name = name[:i]
            break
    # the return type a template function's name carries
    depth, start = 0, 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == " " and depth == 0:
            start = i + 1
    return name[start:].replace("{anonymous}", "(anonymous namespace)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--reviewed", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "reviewed.txt"))
    parser.add_argument("--print-all", action="store_true")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    reviewed = reviewed_entries(args.reviewed)
    knobs = test_knobs(args.root)

    found = [(short_name(n), n) for n in linker_findings(build)]
    found += [(n, n) for n in header_member_findings(args.root)]

    failures, allowed = [], []
    for name, full in sorted(set(found)):
        entry = reviewed_entry(name, reviewed)
        if entry:
            allowed.append(f"{full}  [{reviewed[entry]}]")
        elif is_knob(name, knobs):
            allowed.append(f"{full}  [{TEST_KNOB_RULE}]")
        else:
            failures.append(full)
    used = {reviewed_entry(n, reviewed) for n, _ in found}
    stale = sorted(set(reviewed) - used)

    if args.print_all:
        for line in allowed:
            print("reviewed:", line)
    for name in failures:
        print("unreachable:", name)
    for name in stale:
        print("reviewed but reachable now (remove it from the list):", name)
    print(f"{len(found)} unreachable functions found, {len(allowed)} reviewed, {len(failures)} not reviewed, "
          f"{len(stale)} stale entries")
    return 1 if failures or stale else 0


if __name__ == "__main__":
    sys.exit(main())
