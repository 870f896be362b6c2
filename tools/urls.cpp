#include "urls.h"

#include "texts.h"

#include <QRegularExpression>

namespace Ostrel::Cli {
namespace {

// [USER[:PASSWORD]@]HOST[:PORT][/PATH] without a scheme; a port must be digits, so that
// "http:" never reads as a host with a port. An IPv6 address without its "]" matches too,
// for QUrl to say what is wrong with it.
const QRegularExpression shorthand(QStringLiteral(
    "\\A((?:[^/?#@\\s]*@)?(?:\\[[^\\]\\s/]*\\]?|[^\\s/?#@:\\[\\]]+)(?::[0-9]+)?)(/.*)?\\z"));

bool isCallableScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("scgi");
}

// QUrl's reason without the part that repeats the URL, password and all.
QString parseReason(const QUrl &url)
{
    const QString reason = url.errorString();
    const int source = reason.indexOf(QLatin1String("; source was"));
    return source < 0 ? reason : reason.left(source);
}

} // namespace

QString expandUrlShorthand(const QString &typed)
{
    const QRegularExpressionMatch match = shorthand.match(typed);
    if (!match.hasMatch())
        return typed;
    const QString path = match.captured(2);
    return QLatin1String("http://") + match.captured(1)
        + (path.isEmpty() ? QStringLiteral("/RPC2") : path);
}

QString withoutPassword(const QString &typed)
{
    const int slashes = typed.indexOf(QLatin1String("//"));
    const int start = slashes < 0 ? 0 : slashes + 2;
    const int at = typed.lastIndexOf(QLatin1Char('@'));
    const int colon = typed.indexOf(QLatin1Char(':'), start);
    if (at < start || colon < 0 || colon > at)
        return typed;
    return typed.left(colon) + typed.mid(at);
}

QString urlProblem(const QUrl &url, const QString &typed)
{
    // Another scheme is what is wrong with it, however malformed the rest.
    if (!url.isValid() && (url.scheme().isEmpty() || isCallableScheme(url.scheme())))
        return cliText("malformed URL (%1): %2").arg(parseReason(url), withoutPassword(typed));
    if (!isCallableScheme(url.scheme()))
        return cliText("not an http://, https:// or scgi:// URL: %1").arg(withoutPassword(typed));
    if (url.host().isEmpty())
        return cliText("URL without a host: %1").arg(withoutPassword(typed));
    return QString();
}

} // namespace Ostrel::Cli
