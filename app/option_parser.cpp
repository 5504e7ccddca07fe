/*
 * Turns the command line into an ordered list of options plus the plain arguments left over. Parse
 * walks the arguments once and hands each option to the long or short path, both of which append
 * to one shared list; the queries scan that list, so they describe the latest Parse call. Table
 * entries are searched in order and the first match wins. The table keeps the caller's text
 * pointers, so that text must outlive the parser.
 */
#include "app/option_parser.h"

#include <cstring>
#include <utility>

OptionParser::OptionParser(std::vector<Descriptor> tableIn, int unknownIndexIn)
    : table(std::move(tableIn)), unknownIndex(unknownIndexIn)
{
}

bool OptionParser::Parse(int argc, const char* const argv[])
{
    // Results start afresh, so a parser can be reused. After a failure, the options found before
    // the bad argument remain.
    options.clear();
    nonOptions.clear();
    error.clear();
    argumentCount = argc > 1 ? argc - 1 : 0;

    bool recognising = true;
    for (int i = 1; i < argc; i++)
    {
        // A null entry becomes an empty string, which the size test below treats as a non-option.
        const std::string argument = argv[i] ? argv[i] : "";
        if (!recognising)
        {
            nonOptions.push_back(argument);
        }
        else if (argument == "--")
        {
            recognising = false;
        }
        else if (argument.size() < 2 || argument[0] != '-')
        {
            recognising = false;
            nonOptions.push_back(argument);
        }
        else if (argument[1] == '-')
        {
            bool nextTaken = false;
            if (!ParseLong(argument, i + 1 < argc ? argv[i + 1] : nullptr, nextTaken))
            {
                return false;
            }
            // Steps over a value taken from the next argument, which would otherwise be parsed
            // again as an argument of its own.
            i += nextTaken ? 1 : 0;
        }
        else
        {
            ParseShortGroup(argument);
        }
    }
    return true;
}

bool OptionParser::ParseLong(const std::string& argument, const char* next, bool& nextTaken)
{
    const size_t equals = argument.find('=');
    // The first "=" splits the argument: in "--size=a=b" it is at 6, so the name is the 4
    // characters from 2, "size", and the value "a=b".
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const Descriptor& descriptor : table)
    {
        // Without the empty-name test, "--=x" would match an entry that has only short letters.
        if (descriptor.index != unknownIndex && descriptor.longName[0] != '\0' && name == descriptor.longName)
        {
            if (!descriptor.takesValue)
            {
                if (equals != std::string::npos)
                {
                    error = "Option --" + name + " takes no value";
                    return false;
                }
                options.push_back({descriptor.index, "--" + name, ""});
                return true;
            }
            if (equals == std::string::npos && !next)
            {
                error = "Option --" + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: "--out --debug" makes "--debug"
            // the value.
            nextTaken = equals == std::string::npos;
            options.push_back(
                {descriptor.index, "--" + name, nextTaken ? next : argument.substr(equals + 1)});
            return true;
        }
    }
    options.push_back({unknownIndex, "--" + name, ""});
    return true;
}

// Each character is an option of its own, so "-n5" reports n and 5. takesValue is not consulted: a
// short option is stored with an empty value.
void OptionParser::ParseShortGroup(const std::string& argument)
{
    for (size_t i = 1; i < argument.size(); i++)
    {
        const char letter = argument[i];
        int index = unknownIndex;
        for (const Descriptor& descriptor : table)
        {
            if (descriptor.index != unknownIndex && strchr(descriptor.shortNames, letter) != nullptr)
            {
                index = descriptor.index;
                break;
            }
        }
        options.push_back({index, std::string(1, letter), ""});
    }
}

bool OptionParser::Has(int index) const
{
    for (const Option& option : options)
    {
        if (option.index == index)
        {
            return true;
        }
    }
    return false;
}

std::string OptionParser::Value(int index) const
{
    std::string value;
    for (const Option& option : options)
    {
        if (option.index == index)
        {
            value = option.value;
        }
    }
    return value;
}

std::vector<OptionParser::Option> OptionParser::OptionsWithIndex(int index) const
{
    std::vector<Option> matching;
    for (const Option& option : options)
    {
        if (option.index == index)
        {
            matching.push_back(option);
        }
    }
    return matching;
}

// Breaks one line at the last blank that keeps it within width; a word longer than the
// width stays whole on a line of its own.
static void AppendWrapped(std::string& out, const std::string& line, size_t width)
{
    size_t start = 0;
    while (line.size() - start > width)
    {
        // The blank may sit just past the width: "aaa bbb ccc" at width 7 is cut at 7, giving a
        // full line, and the next starts at 8.
        size_t cut = line.rfind(' ', start + width);
        // No blank lies within reach after start, so the cut moves to the first one behind the
        // long word.
        if (cut == std::string::npos || cut <= start)
        {
            cut = line.find(' ', start + width);
            if (cut == std::string::npos)
            {
                break;
            }
        }
        out.append(line, start, cut - start);
        out += '\n';
        start = cut + 1;
    }
    out.append(line, start, std::string::npos);
}

std::string OptionParser::Usage(size_t width) const
{
    std::string usage;
    for (const Descriptor& descriptor : table)
    {
        if (!descriptor.help)
        {
            continue;
        }
        const std::string help = descriptor.help;
        size_t start = 0;
        while (true)
        {
            // Each line of a help text is wrapped by itself, so its own breaks and empty lines
            // survive.
            const size_t end = help.find('\n', start);
            AppendWrapped(
                usage, help.substr(start, end == std::string::npos ? std::string::npos : end - start), width);
            if (end == std::string::npos)
            {
                break;
            }
            usage += '\n';
            start = end + 1;
        }
        usage += '\n';
    }
    return usage;
}
