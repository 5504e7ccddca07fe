// The shader text pass: include expansion and marker replacement.
#include "gl/shader_text.h"

#include <algorithm>
#include <cctype>

#include "app/file_access.h"
#include "gl/asset_files.h"

const char* const SHADER_VERSION_LINE = "#version 460";

namespace
{

// BadInclude is kept apart from Text so that a malformed include stops the load with a message
// naming its file and line, instead of passing through to the GLSL compiler as ordinary text.
enum class LineKind
{
    Text,
    Include,
    BadInclude,
};

// Lines are cut at '\n' alone, so a file with CRLF line ends leaves a '\r' on each line; counting
// it as blank lets such include lines parse.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

size_t SkipBlanks(const std::string& line, size_t pos)
{
    while (pos < line.size() && IsBlank(line[pos]))
    {
        ++pos;
    }
    return pos;
}

// Whether the line is an include directive (`#`, then `include`, blanks allowed around the `#`), and
// if so the name it gives in double quotes.
LineKind ParseLine(const std::string& line, std::string& nameOut)
{
    size_t pos = SkipBlanks(line, 0);
    if (pos >= line.size() || line[pos] != '#')
    {
        return LineKind::Text;
    }
    pos = SkipBlanks(line, pos + 1);
    const std::string keyword = "include";
    // pos is at most line.size() here, which compare accepts without throwing; a line with too
    // little text left simply compares unequal.
    if (line.compare(pos, keyword.size(), keyword) != 0)
    {
        return LineKind::Text;
    }
    pos += keyword.size();
    if (pos < line.size() && (std::isalnum((unsigned char)line[pos]) || line[pos] == '_'))
    {
        return LineKind::Text; // another word that starts with "include"
    }
    pos = SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '"')
    {
        return LineKind::BadInclude;
    }
    const size_t close = line.find('"', pos + 1);
    // The second test refuses an empty name, where the closing quote directly follows the opening
    // one.
    if (close == std::string::npos || close == pos + 1)
    {
        return LineKind::BadInclude;
    }
    // For `#include "a.glsl"` the quotes are at 9 and 16, so this takes 16 - 9 - 1 = 6 characters
    // from position 10.
    nameOut = line.substr(pos + 1, close - pos - 1);
    pos = SkipBlanks(line, close + 1);
    if (pos < line.size() && line.compare(pos, 2, "//") != 0)
    {
        return LineKind::BadInclude;
    }
    return LineKind::Include;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Spells out a cycle for the error message, for example "s/a -> s/b -> s/a", where the last name
// is the include that closes it.
std::string Chain(const std::vector<std::string>& files, const std::string& last)
{
    std::string chain;
    for (const std::string& file : files)
    {
        chain += file + " -> ";
    }
    return chain + last;
}

// `chain`: the files being expanded, outermost first, fileName last.
bool Expand(const std::string& folder, const std::string& text, std::vector<std::string>& chain,
            std::string& out, std::string& errorOut)
{
    // A copy, not a reference: the push_back below may reallocate the vector, and the name is
    // still needed for messages on later lines.
    const std::string fileName = chain.back();
    int lineNumber = 1;
    // A last line without '\n' sets end to text.size(), so start becomes one past it and the loop
    // ends. Text that ends in '\n' gives no extra empty line.
    for (size_t start = 0; start < text.size(); ++lineNumber)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const std::string where = Quoted(fileName) + " line " + std::to_string(lineNumber);
        std::string name;
        switch (ParseLine(line, name))
        {
        case LineKind::Text:
            out += line;
            break;
        case LineKind::BadInclude:
            errorOut = where + ": an include reads #include \"name\"";
            return false;
        case LineKind::Include:
        {
            // The folder is passed down unchanged, so a nested include is also named relative to
            // the outermost file's folder, not to the file that contains it.
            const std::string path = folder + name;
            // Only the files still being expanded are compared, so including the same file twice,
            // one after the other, is allowed and inserts its text twice.
            if (std::find(chain.begin(), chain.end(), path) != chain.end())
            {
                errorOut = where + ": include cycle " + Chain(chain, path);
                return false;
            }
            // The reason goes into the one message rather than into an Error of the reader's own.
            const std::string resolved = AssetPath(path);
            const std::string problem = FileReadProblem(resolved);
            std::string included;
            if (!problem.empty() || !ReadTextFile(path, included))
            {
                errorOut = where + " includes " + Quoted(name) + ", which cannot be read (" + resolved +
                           (problem.empty() ? "" : ": " + problem) + ")";
                return false;
            }
            chain.push_back(path);
            // Expanded into a string of its own, so that the line end trimmed below can only come
            // from the included text and not from what out already held.
            std::string expanded;
            const bool expandedOk = Expand(folder, included, chain, expanded, errorOut);
            chain.pop_back();
            if (!expandedOk)
            {
                return false;
            }
            // The include line's own '\n' is added after the switch; keeping both would leave a
            // blank line after the inserted text.
            if (!expanded.empty() && expanded.back() == '\n')
            {
                expanded.pop_back();
            }
            out += expanded;
            break;
        }
        }
        if (end < text.size())
        {
            out += '\n';
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::string ReplaceShaderMarkers(const std::string& text, const ShaderMarkers& markers)
{
    std::string result = text;
    for (const auto& [key, value] : markers)
    {
        const std::string pattern = "/*%%" + key + "%%*/";
        // Searching on after the inserted text keeps a replacement that holds its own marker from
        // being expanded again (and from looping forever).
        size_t pos = result.find(pattern, 0);
        while (pos != std::string::npos)
        {
            result.replace(pos, pattern.size(), value);
            pos = result.find(pattern, pos + value.size());
        }
    }
    return result;
}

// Seeds the chain with fileName itself, so a file that includes itself is caught at the first
// level. After a failure expandedOut holds the text gathered up to the failing line.
bool ExpandShaderIncludes(const std::string& fileName, const std::string& text, std::string& expandedOut,
                          std::string& errorOut)
{
    const size_t slash = fileName.find_last_of('/');
    // "shader/x.glsl" gives "shader/", slash kept, so a name can be appended directly; without a
    // slash the folder is empty and names are used as written.
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::vector<std::string> chain = {fileName};
    expandedOut.clear();
    return Expand(folder, text, chain, expandedOut, errorOut);
}

// Includes go first so that markers inside included files are replaced too; an include line that
// comes out of a marker's value is therefore not expanded. textOut is written only on success.
bool LoadShaderText(const std::string& fileName, const ShaderMarkers& markers, std::string& textOut,
                    std::string& errorOut)
{
    errorOut.clear();
    std::string text, expanded;
    if (!ReadTextFile(fileName, text) || !ExpandShaderIncludes(fileName, text, expanded, errorOut))
    {
        return false;
    }
    textOut = ReplaceShaderMarkers(expanded, markers);
    return true;
}
