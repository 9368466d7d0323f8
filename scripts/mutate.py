#!/usr/bin/env python3
"""Mutation run over the plugin's own code: see scripts/mutate.sh and docs/developers.md.

Each mutant is one small plausible fault in one file of src/. A worker writes it into its own
copy of the tree (build/mutate-N), rebuilds the Linux unit and end-to-end tests there, runs
them (stopping at the first failure) and puts the file back. The source tree itself is only
read. A mutant that no test notices is printed as "file:line: original ==> changed"; the
entries of scripts/mutate-equivalent.txt (the same text, then " ## why") are not run.
"""

import argparse
import fcntl
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EQUIVALENT_LIST = os.path.join("scripts", "mutate-equivalent.txt")
# Faults that only the tests of another build notice (code that only Windows runs, an overflow
# that only the sanitizers see): "file: line ==> changed ## PRESET: why".
OTHER_RUNS_LIST = os.path.join("scripts", "mutate-other-runs.txt")


def preset_test_environment(name):
    """The environment of a test preset, which CMakePresets.json holds for ctest and for us."""
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as handle:
        presets = json.load(handle)["testPresets"]
    return next(preset for preset in presets if preset["name"] == name).get("environment", {})


# Per build: the source built only for the other system, how a test program is named and
# started, and its environment (under Wine, scripts/wine-run.sh sets Wine's own).
PRESETS = {
    "linux": {"other_os": os.path.join("src", "os", "os_windows.cpp"), "suffix": "", "wine": False, "env": {},
              "werror": "ON", "slower": 1, "module": "pacewarden_i386.so", "strip": "strip"},
    "windows": {"other_os": os.path.join("src", "os", "os_linux.cpp"), "suffix": ".exe", "wine": True,
                "env": {}, "werror": "ON", "slower": 3, "module": "pacewarden.dll",
                "strip": "i686-w64-mingw32-strip"},
    # Its own warnings (from the sanitizer instrumentation) are not the mutant's.
    "linux-sanitize": {"other_os": os.path.join("src", "os", "os_windows.cpp"), "suffix": "", "wine": False,
                       "env": preset_test_environment("linux-sanitize"), "werror": "OFF", "slower": 3,
                       "module": "pacewarden_i386.so", "strip": "strip"},
}
BUILD_TARGETS = ["unit_tests", "e2e_tests"]
# A changed header is built into the plugin and the unit tests only: the simulated server (and
# with it the end-to-end tests) keeps the declarations as they were, as the real host would.
HEADER_TARGETS = ["pacewarden", "unit_tests"]
NINJA_OWN_FILES = {".ninja_log", ".ninja_deps"}
# Each with its time limit: a change that makes a loop endless is noticed by the limit. The
# unit tests take a tenth of a second and the end-to-end tests a few seconds.
TEST_PROGRAMS = [("unit_tests", 30), ("e2e_tests", 90)]
BUILD_TIMEOUT = 900

# ---------------------------------------------------------------------------------------------
# Reading the code: the same text with comments and literal texts blanked out, so that the
# mutations only see code (a log format string is never changed, a comment never matches).


def mask_code(text):
    out = list(text)
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for k in range(i, end):
                if text[k] != "\n":
                    out[k] = " "
            i = end
        elif c in "\"'":
            # The quotes stay, the contents go (a digit separator never occurs here).
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                if text[k] == "\\":
                    out[k] = " "
                    k += 1
                if k < n:
                    out[k] = " "
                k += 1
            i = k + 1
        else:
            i += 1
    return "".join(out)


def skipped_line(original, masked):
    """Lines that carry no behaviour worth changing: preprocessor lines, assertions, inline
    assembly (symbol versions), comment-only lines."""
    stripped = original.strip()
    code = masked.strip()
    if not code or stripped.startswith("#"):
        return True
    return bool(re.search(r"\bstatic_assert\b|\bassert\s*\(|__asm__", masked))


# ---------------------------------------------------------------------------------------------
# The mutations. Each one is (start, end, replacement) in the file's text, with the line where
# it begins. clang-format puts blanks around every binary operator and none inside template
# brackets, so " < " is always a comparison and "static_cast<int>" never is.

RELATIONAL = {
    "<": ["<=", ">", ">="],
    "<=": ["<", ">=", ">"],
    ">": [">=", "<", "<="],
    ">=": [">", "<=", "<"],
    "==": ["!="],
    "!=": ["=="],
}
LOGICAL = {"&&": "||", "||": "&&"}
ARITHMETIC = {"+": "-", "-": "+", "+=": "-=", "-=": "+="}
KEYWORDS = {
    "if", "for", "while", "switch", "return", "case", "sizeof", "static_assert", "do", "else",
    "delete", "new", "throw", "using", "namespace", "typedef", "template", "struct", "enum",
    "class", "constexpr", "const", "static", "extern", "default", "goto", "break", "continue",
}
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+\.\d*|\d+)([uUlLfF]*)(?![\w.])")
LVALUE = r"\*?([A-Za-z_]\w*)(?:(?:->|\.|::)[A-Za-z_]\w*|\[[^\]]*\])*"
# clang-format writes a call without a blank before "(" and an assignment with blanks around
# "=", so "void (*pfn)(...)" (a declaration) never matches.
STATEMENT = re.compile(r"(?:\+\+|--)" + LVALUE + r"\s*;|" + LVALUE + r"(?:\s*(?:=(?!=)|\+=|-=)|\+\+|--|\()")
RETURN_CALL = re.compile(r"return (" + LVALUE + r"\()")


def number_variants(literal, suffix):
    if literal.lower().startswith("0x"):
        value = int(literal, 16)
        shown = lambda v: ("0x%0" + str(len(literal) - 2) + "X") % v
        return [shown(value + 1) + suffix] + ([shown(value - 1) + suffix] if value > 0 else [])
    if "." in literal:
        decimals = len(literal.split(".")[1])
        value = float(literal)
        shown = lambda v: ("%." + str(max(decimals, 1)) + "f") % v
        return [shown(value + 1) + suffix, shown(value - 1) + suffix]
    value = int(literal)
    return [str(value + 1) + suffix] + ([str(value - 1) + suffix] if value > 0 else [])


def matching_paren(masked, open_index):
    depth = 0
    for k in range(open_index, len(masked)):
        if masked[k] == "(":
            depth += 1
        elif masked[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def statement_end(masked, start):
    depth = 0
    for k in range(start, len(masked)):
        ch = masked[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth < 0:
                return -1
        elif ch == ";" and depth == 0:
            return k
    return -1


def mutations_of(text):
    masked = mask_code(text)
    lines = text.split("\n")
    masked_lines = masked.split("\n")
    offsets = []
    position = 0
    for line in lines:
        offsets.append(position)
        position += len(line) + 1
    found = []

    def add(line_index, start, end, replacement, label=None):
        found.append((line_index, start, end, replacement, label))

    for index, (line, code) in enumerate(zip(lines, masked_lines)):
        if skipped_line(line, code):
            continue
        base = offsets[index]
        for match in re.finditer(r"(?<= )(<=|>=|==|!=|<|>)(?= )", code):
            for other in RELATIONAL[match.group(1)]:
                add(index, base + match.start(), base + match.end(), other)
        for match in re.finditer(r"(?<= )(&&|\|\|)(?= )", code):
            add(index, base + match.start(), base + match.end(), LOGICAL[match.group(1)])
        for match in re.finditer(r"(?<= )(\+=|-=|\+|-)(?= )", code):
            add(index, base + match.start(), base + match.end(), ARITHMETIC[match.group(1)])
        for match in re.finditer(r"\+\+|--", code):
            add(index, base + match.start(), base + match.end(), "--" if match.group(0) == "++" else "++")
        for match in re.finditer(r"!(?!=)", code):
            add(index, base + match.start(), base + match.end(), "")
        for match in re.finditer(r"\b(true|false)\b", code):
            add(index, base + match.start(), base + match.end(), "false" if match.group(1) == "true" else "true")
        for match in NUMBER.finditer(code):
            for variant in number_variants(match.group(1), match.group(2)):
                add(index, base + match.start(), base + match.end(), variant)
        # A condition negated.
        for match in re.finditer(r"\b(if|while) \(", code):
            open_index = base + match.end() - 1
            close_index = matching_paren(masked, open_index)
            if close_index > 0:
                inner = text[open_index + 1:close_index]
                add(index, open_index + 1, close_index, "!(" + inner + ")")
        # A statement removed: an assignment, an increment or a call, with all its lines.
        stripped = code.lstrip()
        lead = len(code) - len(stripped)
        statement = STATEMENT.match(stripped)
        name = statement and (statement.group(1) or statement.group(2))
        if statement and name not in KEYWORDS:
            start = base + lead
            end = statement_end(masked, start)
            if end > 0:
                add(index, start, end + 1, "{}" + "\n" * text.count("\n", start, end), "(statement removed)")
        # A call's answer replaced: the call is gone, the function answers as if it had worked or not.
        returned = RETURN_CALL.match(stripped)
        if returned and returned.group(2) not in KEYWORDS:
            start = base + lead + len("return ")
            end = statement_end(masked, start)
            if end > 0:
                for answer in ("true", "false"):
                    add(index, start, end, answer + "\n" * text.count("\n", start, end))
    return found


def code_of_line(line):
    """A line as shown and matched: without its trailing comment and outer blanks."""
    return line[:len(mask_code(line).rstrip())].strip()


def describe(text, lines, mutation):
    """The printed form and the key of a mutant: the line as it is and as the change leaves it."""
    line_index, start, end, replacement, label = mutation
    original = code_of_line(lines[line_index])
    if label:
        return original, label
    changed_text = text[:start] + replacement + text[end:]
    line_start = text.rfind("\n", 0, start) + 1
    line_end = changed_text.find("\n", line_start)
    changed = code_of_line(changed_text[line_start:line_end if line_end >= 0 else len(changed_text)])
    if "\n" in text[start:end] and not replacement.endswith("\n"):
        changed += " ..."
    return original, changed


DEFINITION = re.compile(r"^[A-Za-z_][^;]*?\b([A-Za-z_]\w*)\(")


def function_of(lines, index):
    """The function that a line belongs to: the last definition that starts in the first column
    above it ("" at file scope). clang-format keeps definitions there, namespaces unindented."""
    for k in range(index, -1, -1):
        line = lines[k]
        if line.startswith("}"):
            return ""
        match = DEFINITION.match(line)
        if match and not line.rstrip().endswith(";") and not line.startswith(("namespace", "#", "//", "static_assert")):
            return match.group(1)
    return ""


class Mutant:
    def __init__(self, path, line, function, original, changed, text):
        self.path = path
        self.line = line
        self.function = function
        self.original = original
        self.changed = changed
        self.text = text
        self.occurrence = 1
        self.occurrences = 1

    def keys(self):
        """An entry of a list names the file, the line and the change, and may name the function
        ("Name#2": the second such change in it)."""
        return [(self.path, self.place, self.original, self.changed),
                (self.path, self.function, self.original, self.changed), (self.path, None, self.original, self.changed)]

    @property
    def place(self):
        return self.function + ("#%d" % self.occurrence if self.occurrences > 1 else "")

    def shown(self):
        where = " (%s)" % self.place if self.place else ""
        return "%s:%d%s: %s ==> %s" % (self.path, self.line, where, self.original, self.changed)


def mutants_of_file(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as handle:
        text = handle.read()
    lines = text.split("\n")
    seen = set()
    result = []
    for mutation in mutations_of(text):
        line_index, start, end, replacement, _ = mutation
        changed_text = text[:start] + replacement + text[end:]
        if changed_text == text or changed_text in seen:
            continue
        seen.add(changed_text)
        original, changed = describe(text, lines, mutation)
        result.append(Mutant(path, line_index + 1, function_of(lines, line_index), original, changed, changed_text))
    result.sort(key=lambda m: m.line)
    alike = {}
    for mutant in result:
        group = alike.setdefault((mutant.function, mutant.original, mutant.changed), [])
        group.append(mutant)
        mutant.occurrence = len(group)
    for group in alike.values():
        for mutant in group:
            mutant.occurrences = len(group)
    return result


def read_list(relative):
    """Entries "file: line ==> changed ## why" of a list in the tree, by their key."""
    entries = {}
    full = os.path.join(ROOT, relative)
    if not os.path.exists(full):
        return entries
    with open(full, encoding="utf-8") as handle:
        for number, raw in enumerate(handle, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            head, sep, why = line.rpartition(" ## ")
            where, sep2, changed = head.partition(" ==> ")
            path, sep3, original = where.partition(": ")
            if not (sep and sep2 and sep3 and why.strip()):
                sys.exit("mutate: %s:%d: expected 'file [(function)]: line ==> changed ## why'" % (relative, number))
            path, _, function = path.strip().partition(" (")
            function = function.rstrip(")") if function else None
            entries[(path, function, original.strip(), changed.strip())] = (number, why.strip())
    return entries


def read_reported(log):
    """The changes that a run's closing list names, by file, line text and change."""
    reported = set()
    with open(log, encoding="utf-8") as handle:
        closing = False
        for raw in handle:
            if raw.startswith("mutate: changes that no test notices"):
                closing = True
                continue
            match = re.match(r"  (src/\S+?):\d+(?: \([^)]*\))?: (.*) ==> (.*)$", raw.rstrip("\n"))
            if closing and match:
                reported.add(match.groups())
    return reported


def source_files(selections, excluded):
    files = []
    for selection in selections:
        relative = os.path.relpath(os.path.abspath(selection), ROOT)
        if relative != "src" and not relative.startswith("src" + os.sep):
            sys.exit("mutate: %s is not inside src/" % selection)
        full = os.path.join(ROOT, relative)
        if os.path.isfile(full):
            candidates = [relative]
        elif os.path.isdir(full):
            candidates = []
            for folder, _, names in os.walk(full):
                for name in names:
                    candidates.append(os.path.relpath(os.path.join(folder, name), ROOT))
        else:
            sys.exit("mutate: no such file or folder: %s" % selection)
        for candidate in candidates:
            if candidate.endswith((".cpp", ".h")) and candidate != excluded and candidate not in files:
                files.append(candidate)
    # Sources first: a changed header rebuilds much more, so its results come last.
    return sorted(files, key=lambda name: (name.endswith(".h"), name))


# ---------------------------------------------------------------------------------------------
# Workers: one copy of the tree and one build folder each.

stopping = threading.Event()
running = set()
running_lock = threading.Lock()
print_lock = threading.Lock()


def say(message):
    with print_lock:
        print(message, flush=True)


def run(command, cwd, timeout, log=None, env=None):
    """Runs a command in a process group of its own; returns its exit status (None: timed out
    or stopped)."""
    if stopping.is_set():
        return None
    with open(log or os.devnull, "ab") as output:
        environment = dict(os.environ, **(env or {}))
        process = subprocess.Popen(command, cwd=cwd, stdout=output, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, env=environment)
        with running_lock:
            running.add(process)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(process)
            process.wait()
            return None
        finally:
            with running_lock:
                running.discard(process)


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def tree_files():
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            check=True, capture_output=True).stdout.decode()
    return [name for name in listed.split("\0") if name and os.path.isfile(os.path.join(ROOT, name))]


def sync_copy(copy, files):
    """Makes the copy hold the source tree's files; unchanged files keep their times, so the
    copy's build stays incremental."""
    wanted = set(files)
    for name in files:
        source = os.path.join(ROOT, name)
        target = os.path.join(copy, name)
        with open(source, "rb") as handle:
            content = handle.read()
        if os.path.exists(target):
            with open(target, "rb") as handle:
                if handle.read() == content:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(content)
        shutil.copymode(source, target)
    for folder, subfolders, names in os.walk(copy):
        relative_folder = os.path.relpath(folder, copy)
        if relative_folder == ".":
            subfolders[:] = [s for s in subfolders if s != "build"]
        for name in names:
            relative = os.path.normpath(os.path.join(relative_folder, name))
            if relative not in wanted:
                os.remove(os.path.join(folder, name))


def free_worker_numbers(count):
    """Numbers of copies that no other run uses now: each copy is held by a lock file while a
    run works in it, so two runs side by side take different copies."""
    numbers = []
    candidate = 0
    os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
    while len(numbers) < count:
        candidate += 1
        lock = open(os.path.join(ROOT, "build", "mutate-%d.lock" % candidate), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        held_locks.append(lock)
        numbers.append(candidate)
    return numbers


held_locks = []


class Worker:
    def __init__(self, number, build_jobs, preset):
        self.number = number
        self.preset = preset
        self.copy = os.path.join(ROOT, "build", "mutate-%d" % number)
        self.build = os.path.join(self.copy, "build", preset)
        self.bin = os.path.join(self.build, "bin")
        self.log = os.path.join(ROOT, "build", "mutate-%d.log" % number)
        self.build_jobs = build_jobs

    def prepare(self, files):
        os.makedirs(self.copy, exist_ok=True)
        sync_copy(self.copy, files)
        open(self.log, "w").close()
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            werror = "-DPCW_WERROR=" + PRESETS[self.preset]["werror"]
            status = run(["cmake", "--preset", self.preset, werror], self.copy, BUILD_TIMEOUT, self.log)
            if status != 0:
                return "configure failed (see %s)" % self.log
        if not self.build_ok():
            return "the unchanged tree does not build (see %s)" % self.log
        self.baseline = self.module_digest()
        if self.baseline is None:
            return "the built plugin cannot be read (see %s)" % self.log
        if not self.tests_pass():
            return "the unchanged tree fails its tests (see %s)" % self.log
        return None

    def build_ok(self, targets=BUILD_TARGETS):
        command = ["ninja", "-C", self.build, "-j", str(self.build_jobs)] + targets
        return run(command, self.copy, BUILD_TIMEOUT, self.log) == 0

    def module_digest(self):
        """The built plugin without its symbols and debug information: the same bytes mean the
        same plugin, whatever the source says."""
        details = PRESETS[self.preset]
        stripped = os.path.join(self.copy, "build", "stripped-" + details["module"])
        module = os.path.join(self.bin, details["module"])
        # The build id is a hash over everything linked, debug information included: it goes too.
        command = [details["strip"], "--strip-all", "--remove-section=.note.gnu.build-id", "-o", stripped, module]
        if run(command, self.copy, BUILD_TIMEOUT, self.log) != 0:
            return None
        with open(stripped, "rb") as handle:
            return hashlib.sha256(handle.read()).hexdigest()

    def build_state(self):
        state = {}
        for folder, _, names in os.walk(self.build):
            for name in names:
                full = os.path.join(folder, name)
                info = os.stat(full)
                state[full] = (info.st_mtime_ns, info.st_size)
        return state

    def back_up_outputs(self):
        """Copies of what a header change rebuilds, so that putting the header back needs no
        second build: every object, archive and the two linked programs it reaches."""
        backup = self.copy + "-backup"
        shutil.rmtree(backup, ignore_errors=True)
        kept = {}
        for full in self.build_state():
            relative = os.path.relpath(full, self.build)
            program = os.path.join("bin", "unit_tests" + PRESETS[self.preset]["suffix"])
            if relative.endswith((".o", ".obj", ".a", ".so", ".dll")) or relative == program:
                target = os.path.join(backup, relative)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(full, target)
                kept[full] = target
        return kept

    def restore_outputs(self, before, kept):
        for full, stamp in self.build_state().items():
            if before.get(full) == stamp or os.path.basename(full) in NINJA_OWN_FILES:
                continue
            if full in kept:
                shutil.copy2(kept[full], full)
            else:
                os.remove(full)  # made or changed from the changed header: the next build makes it again

    def tests_pass(self):
        try:
            details = PRESETS[self.preset]
            for program, limit in TEST_PROGRAMS:
                command = [os.path.join(self.bin, program + details["suffix"]), "--gtest_fail_fast", "--gtest_brief=1"]
                if details["wine"]:
                    command = ["bash", os.path.join(self.copy, "scripts", "wine-run.sh")] + command
                if run(command, self.bin, limit * details["slower"], self.log, details["env"]) != 0:
                    # Under Wine a test now and then fails for Wine's own reasons: a failure
                    # counts only when it comes again.
                    if not details["wine"] or run(command, self.bin, limit * details["slower"], self.log,
                                                  details["env"]) != 0:
                        return False
            return True
        finally:
            for name in os.listdir(self.bin):  # the unit tests' log folders
                if name.startswith("detect_logs_"):
                    shutil.rmtree(os.path.join(self.bin, name), ignore_errors=True)

    def try_mutant(self, mutant):
        """'killed', 'survived' or 'not applicable' (does not build); None when stopped."""
        target = os.path.join(self.copy, mutant.path)
        header = mutant.path.endswith(".h")
        with open(target, encoding="utf-8") as handle:
            original = handle.read()
        stamp = os.stat(target)
        if header:
            before = self.build_state()
            kept = self.back_up_outputs()
        try:
            with open(target, "w", encoding="utf-8") as handle:
                handle.write(mutant.text)
            open(self.log, "w").close()
            if not self.build_ok(HEADER_TARGETS if header else BUILD_TARGETS):
                return None if stopping.is_set() else "not applicable"
            if self.module_digest() == self.baseline:
                return "same plugin"  # the compiler made the same code of it: nothing to test
            passed = self.tests_pass()
            if stopping.is_set():
                return None
            return "survived" if passed else "killed"
        finally:
            with open(target, "w", encoding="utf-8") as handle:
                handle.write(original)
            if header:
                # The header as it was, at its old time, and the outputs built from it.
                os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
                self.restore_outputs(before, kept)


def main():
    parser = argparse.ArgumentParser(
        prog="scripts/mutate.sh",
        description="Applies small faults to src/ one at a time and reports each that no Linux unit or "
        "end-to-end test notices.")
    parser.add_argument("paths", nargs="*", default=["src"], help="files or folders inside src/ (default: src)")
    parser.add_argument("-j", "--jobs", type=int, default=3, help="parallel workers, each with its own tree (default 3)")
    parser.add_argument("--build-jobs", type=int, default=2, help="compile jobs of each worker (default 2)")
    parser.add_argument("--list", action="store_true", help="only list the mutants that would run")
    parser.add_argument("--preset", choices=sorted(PRESETS), default="linux",
                        help="the build whose unit and end-to-end tests judge (default linux)")
    parser.add_argument("--again", metavar="LOG",
                        help="only the changes that the run which wrote LOG reported as noticed by no test")
    parser.add_argument("--check-equivalents", action="store_true",
                        help="run exactly the changes of %s: a killed one is a wrong entry, one that builds into "
                        "the same plugin needs no entry" % EQUIVALENT_LIST)
    parser.add_argument("--listed", action="store_true",
                        help="only the changes that %s leaves to this preset" % OTHER_RUNS_LIST)
    options = parser.parse_args()
    if options.jobs < 1 or options.build_jobs < 1:
        parser.error("jobs must be at least 1")

    files = source_files(options.paths, PRESETS[options.preset]["other_os"])
    again = read_reported(options.again) if options.again else None
    equivalents = read_list(EQUIVALENT_LIST)
    other_runs = read_list(OTHER_RUNS_LIST)
    for key, (number, why) in other_runs.items():
        if why.split(":")[0] not in PRESETS:
            sys.exit("mutate: %s:%d: the reason starts with the preset that notices it (%s)" %
                     (OTHER_RUNS_LIST, number, ", ".join(sorted(PRESETS))))
    mutants = []
    skipped_equivalent = 0
    left_to_others = 0
    matched = set()
    for path in files:
        for mutant in mutants_of_file(path):
            key = next((k for k in mutant.keys() if k in equivalents or k in other_runs), None)
            if options.check_equivalents:
                if key in equivalents:
                    matched.add(key)
                    mutants.append(mutant)
                continue
            if key in equivalents:
                skipped_equivalent += 1
                matched.add(key)
                continue
            if key in other_runs:
                matched.add(key)
                if other_runs[key][1].split(":")[0] != options.preset:
                    left_to_others += 1
                    continue
            elif options.listed:
                continue
            if again is not None and (mutant.path, mutant.original, mutant.changed) not in again:
                continue
            mutants.append(mutant)
    for listed, name in ((equivalents, EQUIVALENT_LIST), (other_runs, OTHER_RUNS_LIST)):
        for key, (number, _) in sorted(listed.items(), key=lambda item: item[1][0]):
            if key[0] in files and key not in matched:
                function = " (%s)" % key[1] if key[1] else ""
                say("mutate: %s:%d matches no change any more: %s%s: %s ==> %s" %
                    (name, number, key[0], function, key[2], key[3]))

    if options.list:
        for mutant in mutants:
            say(mutant.shown())
        say("mutate: %d mutants in %d files (not run: %d on the equivalent list, %d left to other runs)" %
            (len(mutants), len(files), skipped_equivalent, left_to_others))
        return 0

    started = time.time()
    count = min(options.jobs, max(len(mutants), 1))
    workers = [Worker(n, options.build_jobs, options.preset) for n in free_worker_numbers(count)]
    say("mutate: %d mutants in %d files, %d workers, %s tests (not run: %d on the equivalent list, %d left to "
        "other runs)" % (len(mutants), len(files), len(workers), options.preset, skipped_equivalent, left_to_others))

    def stop(signum, _frame):
        stopping.set()
        with running_lock:
            for process in list(running):
                kill_group(process)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)

    snapshot = tree_files()
    failures = []

    def prepare(worker):
        problem = worker.prepare(snapshot)
        if problem:
            failures.append("worker %d: %s" % (worker.number, problem))

    threads = [threading.Thread(target=prepare, args=(w,)) for w in workers]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        time.sleep(0.2)
    if stopping.is_set():
        say("mutate: stopped")
        return 130
    if failures:
        for failure in failures:
            say("mutate: " + failure)
        return 2
    say("mutate: trees ready after %.0f s" % (time.time() - started))

    work = queue.Queue()
    for number, mutant in enumerate(mutants, 1):
        work.put((number, mutant))
    results = {"killed": [], "survived": [], "not applicable": [], "same plugin": []}

    def serve(worker):
        while not stopping.is_set():
            try:
                number, mutant = work.get_nowait()
            except queue.Empty:
                return
            begun = time.time()
            outcome = worker.try_mutant(mutant)
            if outcome is None:
                return
            results[outcome].append(mutant)
            say("[%d/%d] %-14s %3.0fs %s" % (number, len(mutants), outcome, time.time() - begun, mutant.shown()))

    threads = [threading.Thread(target=serve, args=(w,)) for w in workers]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        time.sleep(0.2)

    # Every copy must be the unchanged tree again, built and passing: else the results are suspect.
    if not stopping.is_set():
        for worker in workers:
            if not (worker.build_ok() and worker.tests_pass()):
                say("mutate: worker %d: the unchanged tree fails after the run (see %s); results are suspect" %
                    (worker.number, worker.log))
                failures.append(worker.number)

    elapsed = time.time() - started
    survivors = sorted(results["survived"], key=lambda m: (m.path, m.line))
    if options.check_equivalents:
        for outcome, meaning in (("killed", "wrong entries: a test notices these"),
                                 ("same plugin", "entries not needed: these build into the same plugin")):
            if results[outcome]:
                say("\nmutate: %s:" % meaning)
                for mutant in sorted(results[outcome], key=lambda m: (m.path, m.line)):
                    say("  " + mutant.shown())
    if survivors and not options.check_equivalents:
        say("\nmutate: changes that no test notices:")
        for mutant in survivors:
            say("  " + mutant.shown())
    say("mutate: %d killed, %d survived, %d not applicable, %d built into the same plugin (%s tests); not run: %d on "
        "the equivalent list, %d left to other runs; %d:%02d min%s" %
        (len(results["killed"]), len(results["survived"]), len(results["not applicable"]), len(results["same plugin"]),
         options.preset, skipped_equivalent,
         left_to_others, int(elapsed) // 60, int(elapsed) % 60, " (stopped)" if stopping.is_set() else ""))
    if stopping.is_set():
        return 130
    if failures:
        return 2
    if options.check_equivalents:
        return 1 if results["killed"] else 0
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
