// A colour given on the command line (the background): "#rrggbb", or "R,G,B" where each component is
// a whole number from 0 to 255 or a fraction with a decimal point from 0.0 to 1.0 ("0,0,0.5"). The
// colour is in display values, as the window shows them. GL-free, on glm.
#pragma once

#include <string>

#include <glm/glm.hpp>

// The forms ParseColorOption reads, for usage texts and messages.
extern const char* const COLOR_OPTION_FORMS;

// True, with each channel from 0 to 1 in colorOut, for text in one of the forms; false otherwise.
bool ParseColorOption(const std::string& text, glm::vec3& colorOut);
