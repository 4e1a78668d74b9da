// flt-options-doc: prints the documentation of the tools' options from
// their declarations (usages.h), so that the manual pages and the README
// cannot drift from what the tools accept and what --help says. Each block
// comes with the comment lines that mark it in its file, which
// tests/generated_docs_test.py finds, compares and, asked to, replaces:
//   flt-options-doc man volume-export    the OPTIONS of volume-export(1), in roff
//   flt-options-doc readme volume-export the README's table of its own options
//   flt-options-doc readme both          the README's table of the options of both tools

#include "tools/usages.h"

#include <cstring>
#include <iostream>
#include <string>

namespace tools
{
namespace
{
// The source of a block, which its marker names.
constexpr const char *commonSource = "tools/commandLine.cxx";

std::string roffEscaped(const std::string &text)
{
  std::string escaped;
  for (const char character : text)
    escaped += character == '-' ? std::string("\\-") : std::string(1, character);
  return escaped;
}

// The tag line of an option's paragraph: its names in bold, its value's
// word in italics (".BI \-\-like " IMAGE"", ".BR \-q ", " \-\-quiet").
std::string roffHeading(const Option &option)
{
  std::string names;
  for (const std::string &name : option.names)
    names += (names.empty() ? "" : " \", \" ") + roffEscaped(name);
  if (option.valueName.empty())
    return (option.names.size() == 1 ? ".B " : ".BR ") + names;
  return ".BI " + names + " \" " + option.valueName + "\"";
}

void printManualOptions(const ToolOptions &tool, const std::string &source)
{
  std::cout << ".\\\" The options, generated from " << source << " and " << commonSource
            << " by flt-options-doc; do not edit (cmake --build build --target update-docs)\n";
  for (const Option &option : allOptionsOf(tool))
    std::cout << ".TP\n" << roffHeading(option) << "\n" << option.manual << "\n";
  std::cout << ".\\\" End of the generated options.\n";
}

// The help text on one line, for a cell of a Markdown table.
std::string markdownCell(const std::string &text)
{
  std::string cell;
  for (const char character : text)
    cell += character == '\n' ? std::string(" ") : character == '|' ? std::string("\\|") : std::string(1, character);
  return cell;
}

void printReadmeTable(const std::string &whose, const std::string &source, const std::vector<Option> &options)
{
  std::cout << "<!-- options of " << whose << ": generated from " << source
            << "; do not edit (cmake --build build --target update-docs) -->\n"
            << "| Option | What it does |\n|---|---|\n";
  for (const Option &option : options)
  {
    std::string names;
    for (const std::string &name : option.names)
      names += (names.empty() ? "`" : ", `") + name +
               (option.valueName.empty() || &name != &option.names.back() ? "" : " " + option.valueName) + "`";
    std::cout << "| " << names << " | " << markdownCell(option.help) << " |\n";
  }
  std::cout << "<!-- end of generated options -->\n";
}
} // namespace
} // namespace tools

int main(int argc, char *argv[])
{
  using namespace tools;
  const std::string what = argc == 3 ? argv[1] : "";
  const std::string tool = argc == 3 ? argv[2] : "";
  const std::string source = tool == "volume-export" ? "tools/exportUsage.cxx" : "tools/importUsage.cxx";
  const bool known = tool == "volume-export" || tool == "volume-import";
  if (what == "man" && known)
    printManualOptions(tool == "volume-export" ? exportUsage() : importUsage(), source);
  else if (what == "readme" && known)
    printReadmeTable(tool, source, (tool == "volume-export" ? exportUsage() : importUsage()).options);
  else if (what == "readme" && tool == "both")
    printReadmeTable("both tools", commonSource, commonOptions());
  else
  {
    std::cerr << "Usage: flt-options-doc man|readme volume-export|volume-import, or flt-options-doc readme both\n";
    return 1;
  }
  return 0;
}
