#!/usr/bin/python3
"""Checks every code block of the user documentation (README.md and docs/*.md) against the
build, so that no snippet rots: each one is compiled, run, or checked as far as it can be here.

A block's info string is its language, then its marks:

    ```cpp          C++20, compiled and linked against libkalo and the simulator (kalo_sim,
                    kalo_simport), and GoogleTest when it includes gtest/gtest.h, then run; it
                    must exit 0. Warnings are errors.
    ```c            C11, compiled and linked against libkalo, then run; it must exit 0.
    ```python       run by /usr/bin/python3 with the built module first on PYTHONPATH.
    ```sh           a block that uses --sim is run by bash -e; any other is checked with bash -n,
                    and every kalo and kalo-sim command in it must use only options its --help
                    lists (for the command and the subcommands it names).
    ```console      a transcript: "$ " lines are commands, the lines after each its output
                    (standard output and error, as a terminal shows them). A transcript that uses
                    --sim is run, and the output must match: a line "..." stands for any number
                    of lines, and "..." within a line for any text. Any other is checked as sh is.
    ```cmake, ```yaml, ```json, ```text   shown only.

Marks, after the language:

    device      run with a simulated bridge's device (a kalo-sim terminal) as its first
                argument, as the examples are: `./app /dev/ttyUSB0` on a real bridge.
    kalo-run    run under `kalo --sim run --`, where every /dev/i2c-N is the simulated bridge.
    pytest      (python) run by pytest, as a test file.
    serves      (sh) a server that runs until Ctrl-C: started, waited for until it prints the
                line that says so ("... (Ctrl-C ends)"), then stopped with SIGINT; it must end
                with status 0.
    hardware, root, windows   needs a real bridge, root or Windows, so it is not run: C and C++
                are compiled and linked, Python byte-compiled, shell checked as for sh above.

A block that would run is only checked as sh is when it runs a program this machine lacks (a
peer that only `./dev test` installs, such as sigrok-cli), and a Python block only byte-compiled
when the Python module is not built; --verbose says so.

Every relative link of these pages, and of the other README.md files of the tree, must name a
file or folder that exists and, after a "#", a heading of that page (as GitHub makes its anchors).

Commands run in a fresh folder that holds links to the source tree's entries, with `build`
the build tree, so `build/sim/kalo-sim` and `examples/...` mean what they mean in a checkout;
`kalo` and `kalo-sim` are the built ones, first on PATH.
"""

import argparse
import concurrent.futures
import itertools
import json
import os
import pathlib
import pty
import py_compile
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHECKED_LANGUAGES = {"cpp", "c", "python", "sh", "console"}
SHOWN_LANGUAGES = {"cmake", "yaml", "json", "text"}
MARKS = {"device", "kalo-run", "pytest", "serves", "hardware", "root", "windows"}
NOT_HERE = {"hardware", "root", "windows"}
PYTHON = "/usr/bin/python3"
RUN_TIMEOUT = 120  # seconds; every snippet ends long before, a hang is a fault

FENCE = re.compile(r"^(```+)(.*)$")


class Block:
    def __init__(self, path, line, language, marks, text):
        self.path, self.line, self.language, self.marks, self.text = path, line, language, marks, text

    def where(self):
        return f"{self.path}:{self.line}"

    def runnable(self):
        return not (self.marks & NOT_HERE)


def blocks_of(path, display):
    lines = path.read_text(encoding="utf-8").split("\n")
    blocks, index = [], 0
    while index < len(lines):
        match = FENCE.match(lines[index])
        if not match:
            index += 1
            continue
        fence, info = match.group(1), match.group(2).split()
        start = index + 1
        index = start
        while index < len(lines) and lines[index].rstrip() != fence:
            index += 1
        if index == len(lines):
            raise SystemExit(f"{display}:{start}: the code block never ends")
        language, marks = (info[0], set(info[1:])) if info else ("", set())
        blocks.append(Block(display, start, language, marks, "\n".join(lines[start:index]) + "\n"))
        index += 1
    return blocks


class Failure(Exception):
    pass


# ---- links -----------------------------------------------------------------------------------

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)\)")


def prose_lines(text):
    """The lines outside code blocks."""
    inside = None
    for number, line in enumerate(text.split("\n"), 1):
        fence = FENCE.match(line)
        if fence and (inside is None or line.rstrip() == inside):
            inside = None if inside else fence.group(1)
            continue
        if inside is None:
            yield number, line


def anchors_of(path):
    """The anchors GitHub gives the headings of a page: lower case, punctuation dropped, spaces
    as hyphens, a repeated one numbered."""
    anchors, seen = set(), {}
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def check_links(page, source):
    failures = []
    for number, line in prose_lines(page.read_text(encoding="utf-8")):
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z]+:", target):
                continue  # https:, mailto:
            path_part, _, anchor = target.partition("#")
            resolved = (page.parent / path_part).resolve() if path_part else page
            where = f"{os.path.relpath(page, source)}:{number}"
            if not resolved.exists():
                failures.append(f"{where}: the link {target} names nothing")
            elif anchor and resolved.suffix == ".md" and anchor not in anchors_of(resolved):
                failures.append(f"{where}: the link {target}: {os.path.relpath(resolved, source)} "
                                f"has no heading #{anchor}")
    return failures


# ---- the command lines of kalo and kalo-sim, against their --help --------------------------


class HelpText:
    """The options (with whether each takes a value) and subcommands one --help lists: CLI11's
    layout, options under "Options:" or a group of their own, subcommands (when the usage line
    names a SUBCOMMAND) under "Subcommands:" or a group of their own."""

    def __init__(self, text):
        self.options, self.subcommands = {}, set()
        has_subcommands = re.search(r"^Usage:.*SUBCOMMAND", text, re.MULTILINE) is not None
        section = None
        for line in text.split("\n"):
            if line and not line[0].isspace():
                section = line[:-1] if line.endswith(":") else None
                continue
            if section is None or not line.startswith("  ") or line[2:3].isspace() or not line[2:]:
                continue
            entry = re.split(r"\s{2,}", line[2:])[0][:28].split()
            if not entry or section == "Positionals":
                continue
            if entry[0].startswith("-"):
                takes_value = len(entry) > 1 and entry[1] not in ("Needs:", "Excludes:")
                for name in entry[0].split(","):
                    if name.startswith("-"):
                        self.options[name] = takes_value
            elif has_subcommands and section != "Options":
                self.subcommands.add(entry[0])


class CommandLines:
    def __init__(self, programs):
        self.programs = programs  # "kalo" and "kalo-sim" -> the built program
        self.helps = {}

    def help(self, program, path):
        key = (program, tuple(path))
        if key not in self.helps:
            result = subprocess.run([self.programs[program], *path, "--help"], capture_output=True,
                                    text=True, timeout=RUN_TIMEOUT)
            if result.returncode != 0:
                raise Failure(f"`{program} {' '.join(path)} --help` failed:\n{result.stderr}")
            self.helps[key] = HelpText(result.stdout)
        return self.helps[key]

    def check(self, program, words):
        """Raises Failure for an option that `program` (at the subcommands named) does not list."""
        path, known = [], dict(self.help(program, []).options)
        index = 0
        while index < len(words):
            word = words[index]
            index += 1
            if word == "--":
                return words[index:]  # the program kalo run starts
            if re.fullmatch(r"-\d.*", word) or word == "-":
                continue  # a negative number, standard input
            if word.startswith("-"):
                name = word.split("=", 1)[0]
                if name in known:
                    if known[name] and "=" not in word:
                        index += 1
                    continue
                # -yf: several short flags in one word
                if re.fullmatch(r"-[A-Za-z]{2,}", word) and all(
                        f"-{letter}" in known and not known[f"-{letter}"] for letter in word[1:]):
                    continue
                command = " ".join([program, *path])
                raise Failure(f"`{command}` has no option {name} (see `{command} --help`)")
            current = self.help(program, path)
            if word in current.subcommands:
                path.append(word)
                known.update(self.help(program, path).options)
        return []


SEPARATORS = {"&&", "||", "|", ";", "&", "(", ")", "$", "|&", ";;"}
REDIRECTIONS = {">", ">>", "<", ">&", "<&", "&>", "&>>"}
PREFIXES = {"sudo", "env", "exec", "time", "nohup", "if", "then", "else", "elif", "while", "until",
            "do", "!"}
BUILTINS = {"cd", "echo", "export", "kill", "wait", "true", "false", "set", "unset", "read", "test",
            "[", "[[", "printf", "source", ".", "exit", "trap", "done", "fi", "for"}


def shell_commands(script):
    """Each simple command of a script, as its words (variable assignments and sudo dropped)."""
    text = re.sub(r"\\\n", " ", script)
    commands = []
    for line in text.split("\n"):
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        try:
            tokens = list(lexer)
        except ValueError as error:
            raise Failure(f"cannot read the shell line {line!r}: {error}")
        command = []
        skip = False
        for token in tokens + [";"]:
            if skip:
                skip = False
                continue
            if token in REDIRECTIONS:
                if command and re.fullmatch(r"\d", command[-1]):
                    command.pop()
                skip = True
                continue
            if token in SEPARATORS:
                if command:
                    commands.append(command)
                command = []
                continue
            if not command and (token in PREFIXES or re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", token)):
                continue
            command.append(token)
    return commands


def program_of(word):
    name = os.path.basename(word)
    if name in ("kalo", "kalo.exe"):
        return "kalo"
    if name == "kalo-sim":
        return "kalo-sim"
    return None


def check_command_lines(script, lines):
    pending = shell_commands(script)
    while pending:
        words = pending.pop(0)
        program = program_of(words[0])
        if program:
            rest = lines.check(program, words[1:])
            if rest:
                pending.append(rest)


def uses_sim(script):
    return any(program_of(words[0]) == "kalo" and "--sim" in words for words in shell_commands(script))


# ---- running ----------------------------------------------------------------------------------


class Checker:
    def __init__(self, config):
        self.config = config
        self.lines = CommandLines({"kalo": config["kalo"], "kalo-sim": config["kalo_sim"]})
        self.scratch_root = pathlib.Path(tempfile.mkdtemp(prefix="kalo-docs-"))
        self.numbers = itertools.count(1)

    def folder(self, block):
        """A fresh folder for one block: the source tree's entries linked, `build` the build."""
        folder = self.scratch_root / f"{next(self.numbers):03}-{pathlib.Path(block.path).stem}-{block.line}"
        folder.mkdir()
        source = pathlib.Path(self.config["source_dir"])
        for entry in source.iterdir():
            if entry.name not in ("build", ".git"):
                (folder / entry.name).symlink_to(entry)
        (folder / "build").symlink_to(self.config["build_dir"])
        runtime = folder / ".run"
        runtime.mkdir(mode=0o700)
        return folder

    def environment(self, folder):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("KALO_", "PYTHON", "LD_"))}
        tool_dirs = [os.path.dirname(self.config["kalo"]), os.path.dirname(self.config["kalo_sim"])]
        env["PATH"] = ":".join(tool_dirs + [env.get("PATH", "/usr/bin:/bin"), "/usr/sbin", "/sbin"])
        env["PYTHONPATH"] = self.config["python_module_dir"]
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env["LD_LIBRARY_PATH"] = os.path.dirname(self.config["kalo_library"])
        env["XDG_RUNTIME_DIR"] = str(folder / ".run")
        env["TERM"] = "dumb"
        return env

    def run(self, command, folder, what, input_text=None):
        try:
            result = subprocess.run(command, cwd=folder, env=self.environment(folder), text=True,
                                    input=input_text, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT,
                                    start_new_session=True)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"{what} did not end within {RUN_TIMEOUT} s:\n{expired.output or ''}")
        if result.returncode != 0:
            raise Failure(f"{what} exited with {result.returncode}:\n{result.stdout}")
        return result.stdout

    # -- a simulated bridge on a terminal, for the blocks marked device --

    def with_device(self, folder, run):
        link = folder / "vantor"
        log = open(folder / "kalo-sim.log", "w")
        sim = subprocess.Popen([self.config["kalo_sim"], "--link", str(link), "--time-scale", "0.01"],
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not link.exists():
                if sim.poll() is not None or time.monotonic() > deadline:
                    raise Failure("kalo-sim did not start:\n" + (folder / "kalo-sim.log").read_text())
                time.sleep(0.02)
            return run(str(link))
        finally:
            sim.terminate()
            sim.wait(timeout=RUN_TIMEOUT)
            log.close()

    def execute(self, block, folder, program):
        """Runs a built program or a script as the block's marks say."""
        if "device" in block.marks:
            return self.with_device(folder, lambda device: self.run(program + [device], folder,
                                                                    "the snippet"))
        if "kalo-run" in block.marks:
            return self.run([self.config["kalo"], "--sim", "run", "--"] + program, folder,
                            "the snippet under kalo --sim run")
        return self.run(program, folder, "the snippet")

    def missing_programs(self, script, folder):
        """The programs a script runs that this machine lacks (a peer only the tests install)."""
        path = self.environment(folder)["PATH"]
        return sorted({words[0] for words in shell_commands(script)
                       if words[0] not in BUILTINS and "=" not in words[0] and "$" not in words[0]
                       and not (folder / words[0]).exists() and not shutil.which(words[0], path=path)})

    # -- the languages --

    def compile(self, block, folder):
        if block.language == "cpp":
            source = folder / "snippet.cpp"
            command = [self.config["cxx"], "-std=c++20"]
            # The recordings' reader after the simulator, whose replays need it.
            libraries = [self.config["sim_library"], self.config["recording_library"],
                         self.config["kalo_library"], "-pthread"]
        else:
            source = folder / "snippet.c"
            command = [self.config["cc"], "-std=c11"]
            libraries = [self.config["kalo_library"], "-lm"]
        if "#include <gtest/gtest.h>" in block.text:
            libraries[:0] = ["-lgtest_main", "-lgtest"]  # a test, as an outside project's
        source.write_text(block.text)
        includes = [f"-I{directory}" for directory in self.config["include_dirs"]]
        rpath = "-Wl,-rpath," + os.path.dirname(self.config["kalo_library"])
        command += ["-Wall", "-Wextra", "-Wpedantic", "-Werror", *includes, str(source), "-o",
                    str(folder / "snippet"), *libraries, rpath]
        self.run(command, folder, "the compiler")
        return [str(folder / "snippet")]

    def check_compiled(self, block):
        folder = self.folder(block)
        program = self.compile(block, folder)
        if not block.runnable():
            return "compiled"
        self.execute(block, folder, program)
        return "compiled and run"

    def check_python(self, block):
        folder = self.folder(block)
        script = folder / "snippet.py"
        script.write_text(block.text)
        try:
            py_compile.compile(str(script), cfile=str(folder / "snippet.pyc"), doraise=True)
        except py_compile.PyCompileError as error:
            raise Failure(str(error))
        if not block.runnable():
            return "byte-compiled"
        if not self.config["python_module_dir"]:
            return "byte-compiled; not run: the Python module is not built"
        if "pytest" in block.marks:
            test = folder / "test_snippet.py"
            script.rename(test)
            program = [PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(test)]
        else:
            program = [PYTHON, str(script)]
        self.execute(block, folder, program)
        return "run"

    def check_sh(self, block):
        folder = self.folder(block)
        script = folder / "snippet.sh"
        script.write_text(block.text)
        self.run(["bash", "-n", str(script)], folder, "bash -n")
        check_command_lines(block.text, self.lines)
        if not block.runnable() or not uses_sim(block.text):
            return "bash -n, options checked"
        missing = self.missing_programs(block.text, folder)
        if missing:
            return f"bash -n, options checked; not run: this machine has no {', '.join(missing)}"
        if "serves" in block.marks:
            self.serve_until_interrupted(script, folder)
        else:
            self.run_script(script, folder)
        return "run"

    def run_script(self, script, folder):
        # The output goes to a file, not a pipe: a server the script leaves in the background
        # would hold a pipe open after the script ended.
        log_path = folder / "snippet.log"
        with open(log_path, "w") as log:
            process = subprocess.Popen(["bash", "-e", "-o", "pipefail", str(script)], cwd=folder,
                                       env=self.environment(folder), stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
            try:
                process.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure(f"the script did not end within {RUN_TIMEOUT} s:\n{log_path.read_text()}")
            finally:
                # What the script left in the background (a server it started) ends with it.
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        if process.returncode != 0:
            raise Failure(f"the script exited with {process.returncode}:\n{log_path.read_text()}")

    def serve_until_interrupted(self, script, folder):
        commands = shell_commands(script.read_text())
        if len(commands) != 1:
            raise Failure("a block marked serves holds one command, the server")
        process = subprocess.Popen(commands[0], cwd=folder, env=self.environment(folder),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0,
                                   start_new_session=True)
        said, deadline = b"", time.monotonic() + RUN_TIMEOUT
        try:
            while b"Ctrl-C" not in said:
                ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
                chunk = os.read(process.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    raise Failure("the server did not say it serves (a line with Ctrl-C):\n"
                                  + said.decode(errors="replace"))
                said += chunk
            process.send_signal(signal.SIGINT)
            output, _ = process.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"the server did not end within {RUN_TIMEOUT} s of Ctrl-C")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if process.returncode != 0:
            raise Failure(f"after Ctrl-C the server exited with {process.returncode}:\n"
                          + (said + output).decode(errors="replace"))

    def check_console(self, block):
        steps = transcript_steps(block.text)
        if not steps:
            raise Failure("a console block holds at least one \"$ \" command")
        script = "\n".join(command for command, _ in steps) + "\n"
        folder = self.folder(block)
        (folder / "transcript.sh").write_text(script)
        self.run(["bash", "-n", str(folder / "transcript.sh")], folder, "bash -n")
        check_command_lines(script, self.lines)
        if not block.runnable() or not uses_sim(script):
            return "bash -n, options checked"
        missing = self.missing_programs(script, folder)
        if missing:
            return f"bash -n, options checked; not run: this machine has no {', '.join(missing)}"
        for command, expected in steps:
            output = self.run_in_terminal(command, folder)
            if not output_matches(expected, output):
                raise Failure(f"`{command}` printed\n{indent(output)}\nwhere the block shows\n"
                              f"{indent(chr(10).join(expected))}")
        return "run, output compared"

    def run_in_terminal(self, command, folder):
        """The command's output as a terminal shows it: standard output and error on one pty."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen(["bash", "-c", command], cwd=folder, env=self.environment(folder),
                                   stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                                   start_new_session=True)
        os.close(terminal)
        chunks, deadline = [], time.monotonic() + RUN_TIMEOUT
        try:
            while True:
                ready, _, _ = select.select([controller], [], [], max(0, deadline - time.monotonic()))
                if not ready:
                    raise Failure(f"`{command}` did not end within {RUN_TIMEOUT} s")
                try:
                    chunk = os.read(controller, 65536)
                except OSError:  # EIO: every writer has closed the terminal
                    break
                if not chunk:
                    break
                chunks.append(chunk)
        finally:
            os.close(controller)
            if process.poll() is None:
                process.kill()
            process.wait()
        return b"".join(chunks).decode("utf-8", "replace").replace("\r\n", "\n")

    def check(self, block):
        checks = {"cpp": self.check_compiled, "c": self.check_compiled, "python": self.check_python,
                  "sh": self.check_sh, "console": self.check_console}
        return checks[block.language](block)


def transcript_steps(text):
    """A transcript's commands, each with the lines it printed."""
    steps = []
    lines = text.rstrip("\n").split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if not line.startswith("$ "):
            if not steps:
                raise Failure(f"the transcript starts with {line!r}, not with a \"$ \" command")
            steps[-1][1].append(line)
            continue
        command = line[2:]
        while command.endswith("\\") and index < len(lines):
            command = command[:-1] + " " + lines[index].strip()
            index += 1
        steps.append((command, []))
    return steps


def output_matches(expected, output):
    actual = [line.rstrip() for line in output.rstrip("\n").split("\n")] if output.strip() else []
    patterns = [None if line.strip() == "..." else
                re.compile(".*".join(re.escape(part) for part in line.rstrip().split("...")))
                for line in expected]

    def match(p, a):
        if p == len(patterns):
            return a == len(actual)
        if patterns[p] is None:
            return any(match(p + 1, rest) for rest in range(a, len(actual) + 1))
        return a < len(actual) and patterns[p].fullmatch(actual[a]) is not None and match(p + 1, a + 1)

    return match(0, 0)


def indent(text):
    return "\n".join("    " + line for line in text.split("\n"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--config", required=True, help="the build's paths (JSON, written by CMake)")
    parser.add_argument("--verbose", action="store_true", help="say how each block was checked")
    parser.add_argument("pages", nargs="*", help="pages to check (default: README.md and docs/*.md)")
    arguments = parser.parse_args()
    config = json.loads(pathlib.Path(arguments.config).read_text())
    config["include_dirs"] = [path for path in config["include_dirs"].split(";") if path]
    source = pathlib.Path(config["source_dir"])
    pages = [pathlib.Path(page).resolve() for page in arguments.pages] or \
        [source / "README.md", *sorted((source / "docs").glob("*.md"))]

    linked = set(pages) | {path for path in source.rglob("README.md")
                           if not any(part.startswith(("build", ".")) for part in
                                      path.relative_to(source).parts)}
    failures = [failure for page in sorted(linked) for failure in check_links(page, source)]
    blocks, invalid = [], 0
    for page in pages:
        display = os.path.relpath(page, source)
        for block in blocks_of(page, display):
            if block.language in SHOWN_LANGUAGES:
                continue
            if block.language not in CHECKED_LANGUAGES:
                invalid += 1
                failures.append(f"{block.where()}: a code block needs a language: one of "
                                f"{', '.join(sorted(CHECKED_LANGUAGES | SHOWN_LANGUAGES))}")
            elif block.marks - MARKS:
                invalid += 1
                failures.append(f"{block.where()}: unknown mark {', '.join(sorted(block.marks - MARKS))}"
                                f" (marks: {', '.join(sorted(MARKS))})")
            else:
                blocks.append(block)

    checker = Checker(config)
    try:
        workers = min(4, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = {pool.submit(checker.check, block): block for block in blocks}
            for future in concurrent.futures.as_completed(results):
                block = results[future]
                try:
                    done = future.result()
                    if arguments.verbose:
                        print(f"{block.where()}: {block.language} {' '.join(sorted(block.marks))}: {done}")
                except Failure as failure:
                    failures.append(f"{block.where()}: ```{block.language} {' '.join(sorted(block.marks))}"
                                    f"\n{indent(str(failure).rstrip())}")
    finally:
        shutil.rmtree(checker.scratch_root, ignore_errors=True)

    if failures:
        print("\n\n".join(sorted(failures)), file=sys.stderr)
        print(f"\n{len(failures)} failures ({len(blocks) + invalid} code blocks); how each kind of "
              f"block is checked: {os.path.relpath(__file__, source)}", file=sys.stderr)
        return 1
    print(f"{len(blocks)} code blocks checked in {len(pages)} pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
