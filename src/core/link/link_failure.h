// What the operator and the log are told when a link cannot open or is lost: what failed and where, in the
// station's own words (a shown form of core/shared/messages, so it follows the interface language). The
// system's description follows only where the station has no words of its own for it.
#pragma once

#include "core/link/link_address.h"

#include <QString>

// The message for a failure that the link's worker reported as `worker_text` (its bare description when
// the link could not open, "串口读取错误: …" or "网络连接错误: …" when an open link failed). A serial port's
// read error keeps its own words; everything else names the address.
QString link_failure_message(const LinkAddress &address, const QString &worker_text);

// The system's description of a failure in the station's words, or empty when it has none for it.
QString link_failure_reason(const QString &system_text);

// The text with the address after it, unless it already names it: every error line of the log says where.
QString with_address(const QString &text, const QString &address);
