#include "app/app.h"

App::ArgsOutcome App::ParseArguments(int, const char*[]) { return ArgsOutcome::Quit; }
