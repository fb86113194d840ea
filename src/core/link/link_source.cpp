/*
 * Builds a link source, keeping the typed port and handing the parent to SupervisedWorker.
 */
#include "core/link/link_source.h"

LinkSource::LinkSource(const QString &port_, QObject *parent)
    : SupervisedWorker(parent)
    , port(port_)
{
}
