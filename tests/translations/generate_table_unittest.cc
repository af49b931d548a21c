/*
 * Runs the translation table generator script on small JSON folders and checks both its refusals
 * and the C++ source it writes. Generate builds one shell command around the script, runs it
 * through the command runner and reduces the wait status to an exit code. Each refusal case gets a
 * fresh folder, so a file left by one case can't affect the next.
 */
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "base/syscommandexec.h"
#include "tests/testing/tempdir.h"

// Runs the table generator on small data folders.

namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

struct GeneratorRun {
  int status;
  std::string output;
};

// Generates table Demo from the "en" and "de" files in `folder`.
GeneratorRun Generate(const TempDir& folder) {
  // Every path is shell-quoted, since the temporary folder or source tree could hold spaces; the
  // languages are passed in the order en, de.
  std::string command =
      braidnet::shellQuote(BRAIDNET_PYTHON_EXECUTABLE) + " " +
      braidnet::shellQuote(BRAIDNET_SOURCE_DIR "/translations/generate_table.py") + " --data " +
      braidnet::shellQuote(folder.path()) + " --table Demo --header demo.h --output " +
      braidnet::shellQuote(folder.file("out.cc")) + " en de";
  int status = -1;
  std::string output = braidnet::SysCommandExec::GetOutputFromCommand(command, &status);
  // A child ended by a signal, or one that never ran and left status at -1, gives -1 here, never a
  // valid exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// In each case English is valid and German is broken in one way; the generator must exit with 1,
// name the fault, and write no out.cc at all.
TEST(GenerateTableTest, RefusesBrokenData) {
  struct Case {
    const char* name;
    const char* en;
    const char* de;
    const char* message;
  } cases[] = {
      {"repeated key", R"({"A": "a", "B": "b"})", R"({"A": "x", "B": "y", "A": "z"})",
       "the key 'A' appears twice"},
      {"missing key", R"({"A": "a", "B": "b"})", R"({"A": "x"})", "missing ['B']"},
      {"extra key", R"({"A": "a"})", R"({"A": "x", "C": "y"})", "unexpected ['C']"},
      {"text not a string", R"({"A": "a"})", R"({"A": 1})", "is not a string"},
      {"control character", R"({"A": "a"})", R"({"A": "x\ny"})", "control character"},
      {"not an object", R"({"A": "a"})", R"(["A"])", "expected a non-empty object"},
      {"not JSON", R"({"A": "a"})", R"({"A": )", "de.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    ASSERT_TRUE(WriteFile(folder.file("en.json"), c.en));
    ASSERT_TRUE(WriteFile(folder.file("de.json"), c.de));
    GeneratorRun run = Generate(folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A refused run must leave no partly written output behind.
    EXPECT_FALSE(testing_util::FileExists(folder.file("out.cc")));
  }
}

// English lists B before A, yet the output lists A first, so entries come out sorted by key.
TEST(GenerateTableTest, WritesEveryLanguageSortedAndEscaped) {
  TempDir folder;
  ASSERT_TRUE(WriteFile(folder.file("en.json"), R"({"B": "say \"hi\"", "A": "back\\slash"})"));
  ASSERT_TRUE(WriteFile(folder.file("de.json"), R"({"A": "Größe", "B": ""})"));
  GeneratorRun run = Generate(folder);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string code = ReadFile(folder.file("out.cc"));
  EXPECT_NE(code.find("#include \"demo.h\""), std::string::npos);
  // In the generated C source the backslash is doubled and the quotes are escaped, so the strings
  // compile back to the JSON values.
  EXPECT_NE(code.find("const TableEntry kTexts_en[] = {\n"
                      "    {\"A\", \"back\\\\slash\"},\n"
                      "    {\"B\", \"say \\\"hi\\\"\"},\n"
                      "};"),
            std::string::npos)
      << code;
  // Non-ASCII text passes through as its UTF-8 bytes, and an empty value stays an empty string.
  EXPECT_NE(code.find("    {\"A\", \"Größe\"},\n    {\"B\", \"\"},\n"), std::string::npos) << code;
  // The language list follows the command-line order, en before de, not alphabetical order.
  EXPECT_NE(code.find("{\"en\", kTexts_en, std::size(kTexts_en)},\n"
                      "    {\"de\", kTexts_de, std::size(kTexts_de)},"),
            std::string::npos)
      << code;
  // The table named by --table is initialised from a generated BuildDemo function.
  EXPECT_NE(code.find("const TranslationTable Demo = BuildDemo();"), std::string::npos) << code;
}

}  // namespace
