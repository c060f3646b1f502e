// Prints the command line's option table, one option a line, for tools/shell_completion.py:
//   name <TAB> short name <TAB> value name <TAB> minimum..maximum <TAB> names <TAB> help
// Empty fields stay empty: a switch has no value name, a text value no range, names are
// separated by spaces.
#include <cstdio>
#include <string>

#include "app/CommandLine.h"

int main() {
  for (const quavomat::app::OptionDescription& o : quavomat::app::describeOptions()) {
    std::string names;
    for (const std::string& n : o.names) names += (names.empty() ? "" : " ") + n;
    const std::string range = o.number ? std::to_string(o.minimum) + ".." + std::to_string(o.maximum) : "";
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", o.name.c_str(), o.shortName.c_str(), o.valueName.c_str(), range.c_str(),
                names.c_str(), o.help.c_str());
  }
  return 0;
}
