// OptionParser: a small command-line option parser driven by a table of options. Grouped
// short options (-vd), exact long names (--debug), unknown options collected in order, and
// a usage text made from the table's help texts. A long option may take a value, written as the next
// argument or after "=".
#pragma once

#include <string>
#include <vector>

class OptionParser
{
  public:
    struct Descriptor
    {
        int index;               // reported for a match; unknownIndex entries are the catch-all
        const char* shortNames;  // letters that select this entry, "" for none
        const char* longName;    // the exact name after "--", "" for none
        const char* help;        // a line (or lines) of the usage text; nullptr leaves the entry out
        bool takesValue = false; // the long option needs a value ("--name value" or "--name=value")
    };

    struct Option
    {
        int index;
        // As reported for unknown options: a long one from its "--" up to any "=", a short
        // one as its single letter.
        std::string name;
        std::string value; // of an option that takes one
    };

    OptionParser(std::vector<Descriptor> table, int unknownIndex);

    // Skips argv[0]. Recognition stops at the first non-option ("-" alone counts as one) and
    // after "--". False on a parse error, which Error() describes: "--name=value" for a known option
    // that takes no value, or an option that takes one given none.
    bool Parse(int argc, const char* const argv[]);
    const std::string& Error() const { return error; }

    bool Has(int index) const;
    // The value of the last given option of index; "" when there is none.
    std::string Value(int index) const;
    // Every recognised option in command-line order, unknown ones included.
    const std::vector<Option>& Options() const { return options; }
    std::vector<Option> OptionsWithIndex(int index) const;
    const std::vector<std::string>& NonOptions() const { return nonOptions; }
    // Count of arguments after the program name.
    int ArgumentCount() const { return argumentCount; }

    // Each help text in table order, each followed by a newline, wrapped at width columns.
    std::string Usage(size_t width = 80) const;

  private:
    // next: the argument after this one (nullptr at the end), taken as the value when one is needed.
    bool ParseLong(const std::string& argument, const char* next, bool& nextTaken);
    void ParseShortGroup(const std::string& argument);

    std::vector<Descriptor> table;
    int unknownIndex;
    std::vector<Option> options;
    std::vector<std::string> nonOptions;
    std::string error;
    int argumentCount = 0;
};
