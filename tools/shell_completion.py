"""Writes bash and zsh completion for quavomat from the program's own --help, so that every option
it has is completed without a second list to keep. Usage: shell_completion.py QUAVOMAT OUT.bash OUT.zsh

Each option line of --help ("  -h, --help  Show...", "  --chord <0..11>  Chord...") gives an option,
under any heading and at any indentation.
Its value name says what to offer: A..B the whole numbers from A to B, words between bars (en|ja,
or C|Cm|0..11) those words, FILE files (FILE.mid files ending in .mid). --midi offers what --list-midi
prints when completing, --source the source kinds, cameras and files."""
import re
import shlex
import subprocess
import sys

OPTION = re.compile(r"^( +)(?:-(\w), )?--([A-Za-z0-9][\w-]*)(?:[ =]<([^>]+)>)?(?: {2,}(\S.*))?$")
SOURCE_WORDS = ["camera", "test"]


class Option:
    def __init__(self, short, name, value, text):
        self.short, self.name, self.value, self.text = short, name, value, text or ""

    def kind(self):
        """(kind, words): kind is none, words, files, midi or source."""
        if self.value is None:
            return "none", []
        if self.name == "midi":
            return "midi", []
        if self.name == "source":
            return "source", SOURCE_WORDS
        if "FILE" in self.value:
            extension = self.value.split(".", 1)[1] if "." in self.value else ""
            return "files", [extension] if extension else []
        words = []  # shell words: a range stays a brace expansion, {0..11}
        for alternative in self.value.split("|"):
            span = re.fullmatch(r"(-?\d+)\.\.(-?\d+)", alternative)
            if span and 0 <= int(span[2]) - int(span[1]) <= 255:
                words.append(f"{{{span[1]}..{span[2]}}}")
            elif len(self.value.split("|")) > 1 and re.fullmatch(r"[A-Za-z0-9][\w#+-]*", alternative):
                words.append(alternative)
        return ("words" if words else "none"), words


def parse_help(text):
    """The options of --help in their order; an option's text goes on in the lines indented deeper."""
    options, current, indent = [], None, 0
    for line in text.splitlines():
        match = OPTION.match(line)
        if match:
            indent = len(match[1])
            current = Option(*match.groups()[1:])
            options.append(current)
        elif current and line.strip() and len(line) - len(line.lstrip(" ")) > indent:
            current.text = (current.text + " " + line.strip()).strip()
        else:
            current = None
    return options


def bash_script(options):
    cases = []
    for o in options:
        kind, words = o.kind()
        if kind == "none" and o.value is None:
            continue
        pattern = f"--{o.name}" + (f"|-{o.short}" if o.short else "")
        if kind == "midi":
            body = ('local IFS=$\'\\n\' port\n'
                    '      for port in $("$1" --list-midi 2>/dev/null | cut -f1); do\n'
                    '        [[ $port == "$cur"* ]] && COMPREPLY+=("$(printf %q "$port")")\n'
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
        elif kind == "files":
            body = "_filedir" + (f" {shlex.quote(words[0])}" if words else "")
        elif kind == "words":
            body = f'COMPREPLY=($(compgen -W "$(echo {" ".join(words)})" -- "$cur"))'
        else:
            body = ":  # a value of the user's own"
        cases.append(f"    {pattern})\n      {body}\n      return ;;")
    names = " ".join(f"--{o.name}" for o in options)
    return f"""# bash completion for quavomat, generated from its --help by tools/shell_completion.py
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
    specs = []
    for o in options:
        kind, words = o.kind()
        description = zsh_quote(o.text)
        if kind == "midi":
            action = "_quavomat_midi_outputs"
        elif kind == "source":
            action = "_quavomat_sources"
        elif kind == "files":
            action = f'_files -g "*.{words[0]}"' if words else "_files"
        elif kind == "words":
            action = f"{{compadd - {' '.join(words)}}}"
        else:
            action = " "
        if o.value is None:
            spec = f"[{description}]"
        else:
            message = zsh_quote(o.value.lower())
            spec = f"=[{description}]:{message}:{action}"
        if o.short:
            specs.append(f"  '(-{o.short} --{o.name})'{{-{o.short},--{o.name}}}'{spec}'")
        else:
            specs.append(f"  '--{o.name}{spec}'")
    arguments = " \\\n".join(specs)
    return f"""#compdef quavomat
# zsh completion for quavomat, generated from its --help by tools/shell_completion.py

_quavomat_midi_outputs() {{
  local -a outputs
  outputs=(${{(f)"$(_call_program outputs ${{(q)words[1]}} --list-midi 2>/dev/null | cut -f1)"}})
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
        sys.exit("usage: shell_completion.py QUAVOMAT OUT.bash OUT.zsh")
    program, bash_path, zsh_path = sys.argv[1:]
    run = subprocess.run([program, "--help"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"shell_completion.py: '{program} --help' failed with status {run.returncode}: {run.stderr.strip()}")
    options = parse_help(run.stdout)
    names = {o.name for o in options}
    # A --help whose layout changed must stop the build rather than give an empty completion.
    for needed in ("help", "source", "midi"):
        if needed not in names:
            sys.exit(f"shell_completion.py: no --{needed} among the options read from '{program} --help'")
    with open(bash_path, "w") as f:
        f.write(bash_script(options))
    with open(zsh_path, "w") as f:
        f.write(zsh_script(options))


if __name__ == "__main__":
    main()
