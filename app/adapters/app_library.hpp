#pragma once

#include "app/library/library.hpp"
#include "app/shell/app.hpp"

namespace quenda::library {

// Makes the process's one library (the runtime folder found from the running program, the
// user's data folder) and registers its commands with the app's bridge. Called once, before
// setup; the library lives until the process ends.
Library& install_library(app::App& app, LibraryFacilities facilities);

// The library install_library made.
Library& process_library();

}  // namespace quenda::library
