/*
 * Checks the command-line parser against small option tables. MakeParser builds the table that
 * several tests share. A test puts a program name in front of its arguments, parses them and reads
 * the result back through the queries, with Describe flattening the options into text so that
 * order, index and reported name are compared at once. Queries speak of the latest Parse, while
 * Usage depends only on the table and needs no Parse before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/option_parser.h"

namespace
{

// These values appear as the numbers in the expected "index:name" strings, so changing one means
// changing those strings too.
enum
{
    UNKNOWN = 0,
    ALPHA = 1,
    BETA = 2,
    GAMMA = 3
};

// Each letter of the second field is a short name of its own, so "bB" gives both -b and -B. The
// second BETA row adds another long name to the same index, and its null help text keeps it out of
// the usage. The last argument is the index under which unrecognised options are reported.
OptionParser MakeParser()
{
    return OptionParser({{UNKNOWN, "", "", "Header"},
                         {ALPHA, "a", "alpha", "  -a, --alpha"},
                         {BETA, "bB", "beta", "  -b, --beta"},
                         {BETA, "", "bravo", nullptr},
                         {GAMMA, "g", "gamma", "  -g, --gamma"}},
                        UNKNOWN);
}

// "index:name" for each reported option, in order.
std::vector<std::string> Describe(const OptionParser& parser)
{
    std::vector<std::string> described;
    for (const OptionParser::Option& option : parser.Options())
    {
        described.push_back(std::to_string(option.index) + ":" + option.name);
    }
    return described;
}

// Unknown options do not make Parse fail; they are reported under UNKNOWN, in order with the
// others. Short options are reported as the bare letter and long ones with their dashes. In "-axg"
// the unknown x does not stop the group, which gives 1:a, 0:x, 3:g. "--=x" is cut at the "=",
// leaving an unknown option named "--", which is not the "--" that ends the options.
TEST(OptionParser, RecognisesOptionsAndStopsWhereItShould)
{
    using Strings = std::vector<std::string>;
    struct Case
    {
        std::vector<const char*> args; // without the program name
        Strings options;
        Strings nonOptions;
    } cases[] = {
        {{}, {}, {}},
        {{"file.ply"}, {}, {"file.ply"}},
        {{"-a", "file.ply"}, {"1:a"}, {"file.ply"}},
        {{"--alpha", "--gamma", "f"}, {"1:--alpha", "3:--gamma"}, {"f"}},
        {{"-agb", "f"}, {"1:a", "3:g", "2:b"}, {"f"}},                // grouped short options
        {{"-B"}, {"2:B"}, {}},                                        // a second letter for one entry
        {{"--bravo"}, {"2:--bravo"}, {}},                             // a second long name for one entry
        {{"-x", "f"}, {"0:x"}, {"f"}},                                // unknown short: just the letter
        {{"-axg"}, {"1:a", "0:x", "3:g"}, {}},                        // unknown inside a group
        {{"--foo=1", "--bar", "f"}, {"0:--foo", "0:--bar"}, {"f"}},   // unknown long: up to "="
        {{"--alph", "--alphabet"}, {"0:--alph", "0:--alphabet"}, {}}, // no abbreviations or prefixes
        {{"--ALPHA"}, {"0:--ALPHA"}, {}},                             // exact case
        {{"--=x"}, {"0:--"}, {}},
        {{"f", "-a", "g"}, {}, {"f", "-a", "g"}},                  // nothing is an option after a file
        {{"-", "-a"}, {}, {"-", "-a"}},                            // "-" alone is a non-option
        {{"-a", "--", "-g", "--beta"}, {"1:a"}, {"-g", "--beta"}}, // "--" ends options and is dropped
        {{"--", "--"}, {}, {"--"}},
        {{"a", "", "b"}, {}, {"a", "", "b"}},
        {{"", "-a"}, {}, {"", "-a"}}, // an empty argument is a non-option
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string label;
        for (const char* a : c.args)
        {
            // Brackets keep an empty argument visible in the failure message.
            label += std::string("[") + a + "]";
        }
        OptionParser parser = MakeParser();
        ASSERT_TRUE(parser.Parse((int)argv.size(), argv.data())) << label;
        EXPECT_EQ(Describe(parser), c.options) << label;
        EXPECT_EQ(parser.NonOptions(), c.nonOptions) << label;
        // The count covers the arguments as given, without the program name. For "-a -- -g --beta"
        // it is 4, although one option and two non-options are reported, because the dropped "--"
        // still counts.
        EXPECT_EQ(parser.ArgumentCount(), (int)c.args.size()) << label;
    }
}

TEST(OptionParser, QueriesByIndex)
{
    const char* argv[] = {"prog", "-a", "--zz", "-q", "--alpha", "file"};
    OptionParser parser = MakeParser();
    ASSERT_TRUE(parser.Parse(6, argv));
    EXPECT_TRUE(parser.Has(ALPHA));
    EXPECT_FALSE(parser.Has(BETA));
    EXPECT_TRUE(parser.Has(UNKNOWN));
    // Unknown options come back in command-line order, so "--zz" precedes "q". Below, -a and
    // --alpha count as two uses of the same index.
    std::vector<OptionParser::Option> unknown = parser.OptionsWithIndex(UNKNOWN);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].name, "--zz");
    EXPECT_EQ(unknown[1].name, "q");
    EXPECT_EQ(parser.OptionsWithIndex(ALPHA).size(), 2u);

    // A second Parse starts afresh.
    const char* again[] = {"prog", "-g"};
    ASSERT_TRUE(parser.Parse(2, again));
    EXPECT_EQ(Describe(parser), std::vector<std::string>{"3:g"});
    EXPECT_TRUE(parser.NonOptions().empty());
}

// A value follows either as the next argument or after "=". In "--count -a --count -- f" the -a is
// taken as a value, not as ALPHA, and the "--" becomes the second value instead of ending the
// options, so only f is left over. "--count=" gives an empty value and is no error, while
// "--count" at the end of the line is.
TEST(OptionParser, ValuesGoOnlyWithOptionsThatTakeThem)
{
    enum
    {
        COUNT = 4
    };
    struct Case
    {
        std::vector<const char*> args; // without the program name
        bool parsed;
        std::string countValue; // of the last --count
        std::vector<std::string> nonOptions;
        std::string error;
    } cases[] = {
        {{"--count", "12", "file"}, true, "12", {"file"}, ""},
        {{"--count=7", "file"}, true, "7", {"file"}, ""},
        // The next argument is the value whatever it looks like, and the last given wins.
        {{"--count", "-a", "--count", "--", "f"}, true, "--", {"f"}, ""},
        {{"--count="}, true, "", {}, ""},
        {{"--count"}, false, "", {}, "Option --count needs a value"},
        {{"--alpha=1", "file"}, false, "", {}, "Option --alpha takes no value"},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The fifth field marks an option that takes a value. Rows that leave it out take none,
        // which is why "--alpha=1" is refused.
        OptionParser parser({{UNKNOWN, "", "", "Header"},
                             {ALPHA, "a", "alpha", "  -a, --alpha"},
                             {COUNT, "", "count", "  --count N", true}},
                            UNKNOWN);
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(parser.Parse((int)argv.size(), argv.data()), c.parsed);
        EXPECT_EQ(parser.Error(), c.error);
        // After a failed Parse only the error text is checked; these tests fix nothing about the
        // options or values left behind.
        if (c.parsed)
        {
            EXPECT_EQ(parser.Value(COUNT), c.countValue);
            EXPECT_EQ(parser.NonOptions(), c.nonOptions);
            EXPECT_FALSE(parser.Has(UNKNOWN));
        }
    }
}

// With a count of 0 the null array must not be read, and the missing program name must not turn
// the argument count into -1.
TEST(OptionParser, NoProgramNameMeansNoArguments)
{
    OptionParser parser = MakeParser();
    EXPECT_TRUE(parser.Parse(0, nullptr));
    EXPECT_EQ(parser.ArgumentCount(), 0);
}

TEST(OptionParser, UsageFollowsTheTableAndWraps)
{
    EXPECT_EQ(MakeParser().Usage(80), "Header\n  -a, --alpha\n  -b, --beta\n  -g, --gamma\n");

    OptionParser wrapping({{0, "", "", "one two three four\n\nfive"}, {1, "x", "", "abcdefghijkl mn"}}, 0);
    // At width 9 "one two" fits with 7 characters, but adding "three" would make 13, and "three
    // four" is 10, so each breaks. Newlines in the text are kept, including the blank line. A word
    // longer than the width, here 12 letters, stands whole on its own line.
    EXPECT_EQ(wrapping.Usage(9), "one two\nthree\nfour\n\nfive\nabcdefghijkl\nmn\n");
    EXPECT_EQ(wrapping.Usage(80), "one two three four\n\nfive\nabcdefghijkl mn\n");
}

} // namespace
