"""Writes bash and zsh completion for quavomat from the command line's own option table (as the
option_table tool prints it), so that every option is completed without a second list to keep.
Usage: shell_completion.py OPTION_TABLE OUT.bash OUT.zsh

What a value is offered: the names and the numbers an option takes (--chord Am or 0..11), files for a
value named FILE (FILE.mid: files ending in .mid), folders for a value named FOLDER, the words of a value named like en|ja or 15|30|60, for --midi what --list-midi prints when completing
(for each item of a comma-separated list), for --midi-in its own input port,
for --source the source kinds, cameras and files."""
import re
import shlex
import subprocess
import sys

SOURCE_WORDS = ["camera", "test"]
LONGEST_RANGE = 256  # more numbers than this are no help as a list


class Option:
    def __init__(self, line):
        fields = line.split("\t")
        if len(fields) != 6:
            raise ValueError(f"not an option table line: {line!r}")
        self.name, self.short, self.value, span, names, self.text = fields
        self.range = tuple(int(n) for n in span.split("..")) if span else None
        self.names = names.split()

    def kind(self):
        """(kind, words): kind is none, words, files, midi or source; words are shell words."""
        if not self.value:
            return "none", []
        if self.name == "midi":
            return "midi", []
        if self.name == "source":
            return "source", SOURCE_WORDS
        if self.name == "midi-in":
            return "words", ["virtual"]  # or part of a port's name: the user's own
        if self.value == "FOLDER":
            return "folders", []
        if "FILE" in self.value:
            extension = self.value.split(".", 1)[1] if "." in self.value else ""
            return "files", [extension] if extension else []
        words = list(self.names)
        if self.range and 0 <= self.range[1] - self.range[0] < LONGEST_RANGE:
            words.append(f"{{{self.range[0]}..{self.range[1]}}}")  # expanded by the shell
        if not words and "|" in self.value:  # a text of a few words: --language en|ja, --zoom 1|1.25|1.5|2
            words = [w for w in self.value.split("|") if re.fullmatch(r"[a-z0-9][a-z0-9_-]*(\.[0-9]+)?", w)]
        return ("words" if words else "none"), words


def bash_script(options):
    cases = []
    for o in options:
        kind, words = o.kind()
        if not o.value:
            continue
        pattern = f"--{o.name}" + (f"|-{o.short}" if o.short else "")
        if kind == "midi":
            # Each item of a comma-separated list; "none" only alone.
            body = ('local IFS=$\'\\n\' port before=\n'
                    '      [[ $cur == *,* ]] && before=${cur%,*},\n'
                    '      for port in $("$1" --list-midi 2>/dev/null | cut -f1); do\n'
                    '        [[ -n $before && $port == none ]] && continue\n'
                    '        [[ $port == "${cur##*,}"* ]] && COMPREPLY+=("$before$(printf %q "$port")")\n'
                    '      done\n'
                    '      __ltrim_colon_completions "$cur"')
        elif kind == "source":
            body = (f'COMPREPLY=($(compgen -W "{" ".join(words)}" -- "$cur"))\n'
                    '      local device\n'
                    '      for device in /dev/video*; do\n'
                    '        [[ -e $device && camera:$device == "$cur"* ]] && COMPREPLY+=("camera:$device")\n'
                    '      done\n'
                    '      _filedir\n'
                    '      __ltrim_colon_completions "$cur"')
        elif kind == "folders":
            body = "_filedir -d"
        elif kind == "files":
            body = "_filedir" + (f" {shlex.quote(words[0])}" if words else "")
        elif kind == "words":
            body = f'COMPREPLY=($(compgen -W "$(echo {" ".join(words)})" -- "$cur"))'
        else:
            body = ":  # a value of the user's own"
        cases.append(f"    {pattern})\n      {body}\n      return ;;")
    names = " ".join(f"--{o.name}" for o in options)
    return f"""# bash completion for quavomat, generated from its option table by tools/shell_completion.py
_quavomat() {{
  local cur prev words cword split
  _init_completion -s -n : || return
  case $prev in
{chr(10).join(cases)}
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "{names}" -- "$cur"))
    [[ ${{COMPREPLY-}} == *= ]] && compopt -o nospace
  fi
}} &&
  complete -F _quavomat quavomat
"""


def zsh_quote(text):
    """Text for inside an _arguments description in single quotes."""
    first = re.split(r"(?<=\.) ", text, maxsplit=1)[0]
    return re.sub(r"([\[\]:\\])", r"\\\1", first).replace("'", "'\\''")


def zsh_script(options):
    option_lines = []
    for o in options:
        kind, words = o.kind()
        description = zsh_quote(o.text)
        if kind == "midi":
            action = "_quavomat_midi_outputs"
        elif kind == "source":
            action = "_quavomat_sources"
        elif kind == "folders":
            action = "_directories"
        elif kind == "files":
            action = f'_files -g "*.{words[0]}"' if words else "_files"
        elif kind == "words":
            action = f"{{compadd - {' '.join(words)}}}"
        else:
            action = " "
        if not o.value:
            described = f"[{description}]"
        else:
            message = zsh_quote(o.value.lower())
            described = f"=[{description}]:{message}:{action}"
        if o.short:
            option_lines.append(f"  '(-{o.short} --{o.name})'{{-{o.short},--{o.name}}}'{described}'")
        else:
            option_lines.append(f"  '--{o.name}{described}'")
    arguments = " \\\n".join(option_lines)
    return f"""#compdef quavomat
# zsh completion for quavomat, generated from its option table by tools/shell_completion.py

_quavomat_midi_outputs() {{
  local -a outputs
  outputs=(${{(f)"$(_call_program outputs ${{(q)words[1]}} --list-midi 2>/dev/null | cut -f1)"}})
  # Each item of a comma-separated list; "none" only alone.
  compset -P '*,' && outputs=(${{outputs:#none}})
  compadd -a outputs
}}

_quavomat_sources() {{
  local -a devices kinds
  devices=(/dev/video*(N))
  kinds=({" ".join(SOURCE_WORDS)} camera:${{^devices}})
  compadd -a kinds
  _files
}}

_arguments -s \\
{arguments}
"""


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: shell_completion.py OPTION_TABLE OUT.bash OUT.zsh")
    table, bash_path, zsh_path = sys.argv[1:]
    run = subprocess.run([table], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"shell_completion.py: {table} failed with status {run.returncode}: {run.stderr.strip()}")
    options = [Option(line) for line in run.stdout.splitlines()]
    if not any(o.name == "help" for o in options):
        sys.exit(f"shell_completion.py: no --help in the table {table} printed")
    with open(bash_path, "w") as f:
        f.write(bash_script(options))
    with open(zsh_path, "w") as f:
        f.write(zsh_script(options))


if __name__ == "__main__":
    main()
