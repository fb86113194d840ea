/*
 * Both folders come from macros given to this file's compile alone.
 */
#include "test_paths.h"

QString source_dir()
{
    return QStringLiteral(GS_SOURCE_DIR);
}

QString binary_dir()
{
    return QStringLiteral(GS_BINARY_DIR);
}
