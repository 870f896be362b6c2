#pragma once

#include <QString>
#include <QUrl>

namespace Ostrel::Cli {

/**
 * The URL that @p typed stands for: HOST[:PORT][/PATH] without a scheme means
 * http://HOST[:PORT][/PATH], with the path /RPC2 when none is given, as xmlrpc-c's client
 * reads it (localhost:8000, [::1]:8000, user:pw@host). A URL with a scheme stays as it is.
 * Matched on the text, since QUrl reads localhost:8000 as the scheme "localhost".
 */
QString expandUrlShorthand(const QString &typed);

/**
 * A URL as the user typed it, for messages, with any password taken out: from the first
 * ":" after "//" (or from the start) to the last "@" ("http://user:secret@host/" shows as
 * "http://user@host/"). Done on the text, so that a password holding "/", "#" or "?", or a
 * URL that does not even parse, is shown without it too; a path with an "@" loses its
 * start with it.
 */
QString withoutPassword(const QString &typed);

/// Why the tool cannot call @p url, typed as @p typed; empty if it can.
QString urlProblem(const QUrl &url, const QString &typed);

} // namespace Ostrel::Cli
