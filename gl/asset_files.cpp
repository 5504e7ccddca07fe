#include "gl/asset_files.h"

#include <fstream>
#include <sstream>

const std::string& AssetRootPath()
{
    static const std::string rootPath;
    return rootPath;
}

bool ReadTextFile(const std::string& fileName, std::string& textOut)
{
    std::ifstream file(AssetRootPath() + fileName);
    if (!file.is_open())
    {
        return false;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    textOut = contents.str();
    return true;
}
