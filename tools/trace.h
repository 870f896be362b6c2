#pragma once

#include <QByteArray>
#include <QString>

namespace Ostrel::Cli {

/// The most of a body that --verbose shows once; given twice, it shows all.
constexpr int TracedBodyLimit = 64 * 1024;

// How --verbose shows one event of the exchange with the server.
enum class TraceLines {
    Sent, // "> " before each line: a request's headers or body
    Received, // "< ": a response's status line, headers or body
    Transport, // "* ": what the transport says
};

/**
 * @p text as lines for stderr, each after the marker of @p lines and with its control
 * characters escaped (a line's CR LF or LF ends it). A body longer than @p limit bytes
 * (a negative one for none) is cut there, with a line that says how much was left out.
 */
QString traceText(TraceLines lines, const QByteArray &text, bool body, qint64 limit);

} // namespace Ostrel::Cli
