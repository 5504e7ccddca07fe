/*
 * Turns the raw counters of a load into one overall fraction and two lines of text. Lines takes
 * its percentage from Fraction and its figures from the two formatting helpers, and nothing here
 * changes the counters.
 */
#include "app/load_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// An empty total counts as done, which also avoids dividing by zero; the cap keeps a counter that
// overshoots its total from pushing the sum past 1.
double Share(uint64_t done, uint64_t total)
{
    return total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
}

} // namespace

double LoadProgress::Fraction() const
{
    const bool uploaded = countKnown && splatsUploaded >= splatCount;
    double sum = uploaded ? 1.0 : Share(bytesRead, fileBytes);
    // Until the count is known this phase adds nothing but still counts among the two, so a fully
    // read file alone gives 0.5. With half the bytes read and 20 of 80 splats uploaded, the result
    // is (0.5 + 0.25) / 2 = 0.375.
    sum += countKnown ? Share(splatsUploaded, splatCount) : 0.0;
    int phases = 2;
    if (hierarchyTotal > 0)
    {
        sum += Share(hierarchyDone, hierarchyTotal);
        ++phases;
    }
    return sum / phases;
}

std::vector<std::string> LoadProgress::Lines(const std::string& fileName) const
{
    // Truncated, so that 100% shows only when everything is done.
    const int percent = int(std::floor(Fraction() * 100.0));
    std::vector<std::string> lines = {"Loading " + fileName + ": " + std::to_string(percent) + "%"};
    std::string figures = BytesOfTotal(bytesRead, fileBytes) + " read";
    if (countKnown)
    {
        figures +=
            ", " + GroupedDigits(splatsUploaded) + " of " + GroupedDigits(splatCount) + " splats uploaded";
    }
    if (hierarchyTotal > 0)
    {
        figures += ", level of detail " +
                   std::to_string(int(std::floor(Share(hierarchyDone, hierarchyTotal) * 100.0))) + "% built";
        if (!hierarchyPhase.empty())
        {
            figures += " (" + hierarchyPhase + ")";
        }
    }
    lines.push_back(figures);
    return lines;
}

std::string GroupedDigits(uint64_t value)
{
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
    // then at 1, and the loop ends with at = 1.
    for (size_t at = digits.size(); at > 3; at -= 3)
    {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string BytesOfTotal(uint64_t bytes, uint64_t total)
{
    if (total < 1000)
    {
        return std::to_string(bytes) + " of " + std::to_string(total) + " B";
    }
    const char* units[] = {"KB", "MB", "GB"};
    int unit = 0;
    double scale = 1e3;
    // The total alone picks the unit, so both figures share it: 45600000 reaches 1e6 but not 1e9
    // and is shown in MB. GB is the last unit, however large the total.
    while (unit < 2 && double(total) >= scale * 1e3)
    {
        scale *= 1e3;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f of %.1f %s", double(bytes) / scale, double(total) / scale,
                  units[unit]);
    return text;
}
