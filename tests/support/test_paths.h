// Where the tests find the repository and the build. Kept out of the tests' own compile lines, so that a
// clone in another folder compiles the same test sources to the same objects and the compiler cache
// serves them.
#pragma once

#include <QString>

// The repository's top folder.
QString source_dir();
// The build's top folder.
QString binary_dir();
