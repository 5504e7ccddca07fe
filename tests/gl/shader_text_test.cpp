// The shader text pass on real files: include lines become the named files' text (nested, from the
// folder of the loaded file), everything else stays as written, markers are replaced after the
// includes, and a missing file, a malformed include line or a cycle fails naming where it happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gl/shader_text.h"
#include "test_paths.h"

namespace
{

// Tests write real shader files into dir with File and expand them with Load or
// ExpandShaderIncludes. Both helpers join names to dir with a slash, so a name may carry a
// subfolder, but that folder has to exist first because an ofstream creates none.
class ShaderText : public ::testing::Test
{
  protected:
    void SetUp() override { dir = testpaths::ScratchDir("shader_text"); }
    // Binary mode keeps the line ends exactly as given on every platform. The temporary stream
    // closes at the end of its statement, so the text is on disk before the path is returned.
    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Passes text and error straight through, so a test can fill them beforehand and see whether a
    // call overwrites, clears or leaves them.
    bool Load(const std::string& name, std::string& text, std::string& error,
              const ShaderMarkers& markers = {})
    {
        return LoadShaderText(dir + "/" + name, markers, text, error);
    }
    std::string dir;
};

TEST_F(ShaderText, IncludeLinesBecomeTheFilesText)
{
    File("piece.glsl", "float Piece() { return 1.0; }\n");
    // These two pin the rule for the seam: the included text loses at most one trailing line end
    // and the include line keeps its own. With none to lose, "const int A = 1;" still ends up on
    // its own line; with two, one blank line survives.
    File("no_newline.glsl", "const int A = 1;");
    File("two_newlines.glsl", "const int B = 2;\n\n");
    File("outer.glsl", "// outer\n#include \"inner.glsl\"\nconst int OUTER = 3;\n");
    File("inner.glsl", "const int INNER = 4;\n");
    // Source is the text of the outer file and expected the whole result. In the CRLF case the
    // carriage return goes with the replaced include line and only the newline stays, while the
    // plain text case keeps its CRLF.
    struct Case
    {
        const char* name;
        const char* source;
        const char* expected;
    } cases[] = {
        {"plain text stays", "int a;\n\n  int b;\r\nno newline at the end",
         "int a;\n\n  int b;\r\nno newline at the end"},
        {"one include", "a\n#include \"piece.glsl\"\nb\n", "a\nfloat Piece() { return 1.0; }\nb\n"},
        {"blanks, a comment and CRLF around it", "  #  include\t\"piece.glsl\"  // the piece\r\nb",
         "float Piece() { return 1.0; }\nb"},
        {"on the last line without a line end", "a\n#include \"piece.glsl\"",
         "a\nfloat Piece() { return 1.0; }"},
        {"included text without a line end", "#include \"no_newline.glsl\"\nb", "const int A = 1;\nb"},
        {"only one of its line ends goes", "#include \"two_newlines.glsl\"\nb", "const int B = 2;\n\nb"},
        {"nested", "#include \"outer.glsl\"\n", "// outer\nconst int INNER = 4;\nconst int OUTER = 3;\n"},
        {"the same file twice is no cycle", "#include \"piece.glsl\"\n#include \"piece.glsl\"\n",
         "float Piece() { return 1.0; }\nfloat Piece() { return 1.0; }\n"},
        {"not at the start of the line", "// #include \"missing.glsl\"\nint x; #include \"missing.glsl\"",
         "// #include \"missing.glsl\"\nint x; #include \"missing.glsl\""},
        {"other directives", "#included\n#include_next\n#define include\n#version 460",
         "#included\n#include_next\n#define include\n#version 460"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The stale value shows that the result replaces what was in the string instead of being
        // appended to it.
        std::string expanded = "stale", error;
        // No top.glsl is written in this test: the source comes in as a string, and the path
        // serves to find the folder that the include names are looked up in.
        EXPECT_TRUE(ExpandShaderIncludes(dir + "/top.glsl", c.source, expanded, error)) << error;
        EXPECT_EQ(expanded, c.expected);
    }
}

TEST_F(ShaderText, MarkersAreReplacedInIncludedTextToo)
{
    File("defines.glsl", "/*%%DEFINES%%*/\nconst int N = 1;\n");
    File("top.glsl", "/*%%HEADER%%*/\n#include \"defines.glsl\"\nvoid main() {}\n");
    std::string text, error;
    // The marker's own line end stays after the replacement. The value for DEFINES brings a line
    // end too, so "#define X" is followed by a blank line, while the version line has none and is
    // followed directly by the defines.
    ASSERT_TRUE(Load("top.glsl", text, error, {{"HEADER", SHADER_VERSION_LINE}, {"DEFINES", "#define X\n"}}));
    EXPECT_EQ(text, "#version 460\n#define X\n\nconst int N = 1;\nvoid main() {}\n");
}

TEST_F(ShaderText, FailuresNameTheIncludingFileAndLineAndWhatItNames)
{
    File("missing_include.glsl", "int a;\n\n#include \"absent.glsl\"\n");
    File("self.glsl", "#include \"self.glsl\"\n");
    File("ring_a.glsl", "#include \"ring_b.glsl\"\n");
    File("ring_b.glsl", "int b;\n#include \"ring_a.glsl\"\n");
    File("deep_missing.glsl", "#include \"missing_include.glsl\"\n");
    File("angle.glsl", "#include <piece.glsl>\n");
    File("junk.glsl", "#include \"piece.glsl\" int x;\n");
    File("empty_name.glsl", "#include \"\"\n");
    File("unterminated.glsl", "#include \"piece.glsl\n");
    File("bare.glsl", "#include\n");
    File("folder.glsl", "#include \"a_folder\"\n");
    // The name exists but is a folder, which has to give its own reason instead of the one for a
    // missing file.
    std::filesystem::create_directories(dir + "/a_folder");
    const std::string d = dir + "/";
    struct Case
    {
        const char* file;
        // A std::string because the messages contain the scratch folder, which is known only at
        // run time.
        std::string error;
    } cases[] = {
        {"missing_include.glsl",
         "\"" + d + "missing_include.glsl\" line 3 includes \"absent.glsl\", which cannot be read (" + d +
             "absent.glsl: No such file or directory)"},
        {"deep_missing.glsl",
         "\"" + d + "missing_include.glsl\" line 3 includes \"absent.glsl\", which cannot be read (" + d +
             "absent.glsl: No such file or directory)"},
        {"self.glsl",
         "\"" + d + "self.glsl\" line 1: include cycle " + d + "self.glsl -> " + d + "self.glsl"},
        {"ring_a.glsl", "\"" + d + "ring_b.glsl\" line 2: include cycle " + d + "ring_a.glsl -> " + d +
                            "ring_b.glsl -> " + d + "ring_a.glsl"},
        {"angle.glsl", "\"" + d + "angle.glsl\" line 1: an include reads #include \"name\""},
        {"junk.glsl", "\"" + d + "junk.glsl\" line 1: an include reads #include \"name\""},
        {"empty_name.glsl", "\"" + d + "empty_name.glsl\" line 1: an include reads #include \"name\""},
        {"unterminated.glsl", "\"" + d + "unterminated.glsl\" line 1: an include reads #include \"name\""},
        {"bare.glsl", "\"" + d + "bare.glsl\" line 1: an include reads #include \"name\""},
        {"folder.glsl", "\"" + d + "folder.glsl\" line 1 includes \"a_folder\", which cannot be read (" + d +
                            "a_folder: it is a folder)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::string text = "untouched", error;
        EXPECT_FALSE(Load(c.file, text, error));
        EXPECT_EQ(error, c.error);
        // A failed load must leave the caller's text alone, even when the failure comes from a
        // nested file.
        EXPECT_EQ(text, "untouched");
    }

    // The loaded file itself unreadable: no reason, the caller names it.
    std::string text, error = "stale";
    // The stale error has to be cleared, since an empty error is how the caller tells this case
    // from a failed include.
    EXPECT_FALSE(Load("no_such_file.glsl", text, error));
    EXPECT_EQ(error, "");
}

TEST_F(ShaderText, NamesResolveInTheLoadedFilesFolderAtEveryDepth)
{
    // A nested include names its file from the loaded file's folder, not from the includer's.
    std::filesystem::create_directories(dir + "/sub");
    // The leaf is written only to the top folder. Looked up from sub, the name would mean
    // sub/leaf.glsl, which does not exist, and the load would fail.
    File("sub/middle.glsl", "#include \"leaf.glsl\"\n");
    File("leaf.glsl", "int leaf;\n");
    File("top.glsl", "#include \"sub/middle.glsl\"\n");
    std::string text, error;
    ASSERT_TRUE(Load("top.glsl", text, error)) << error;
    EXPECT_EQ(text, "int leaf;\n");
}

} // namespace
