#include "urltexts_p.h"

#include "glossa.h"

#include <QUrl>

namespace Tenvo {

namespace {

// Qt explains an invalid URL in English, as "<what is wrong>; source was \"<the text>\";"
// followed by the parts it found. Both halves are taken from there: Qt keeps no other
// record of the text that it could not parse.
const QLatin1String sourceStart("; source was \"");

QString qtReason(const QUrl &url)
{
    const QString explanation = url.errorString();
    const int end = explanation.indexOf(sourceStart);
    return end < 0 ? explanation : explanation.left(end);
}

// The text that was given; empty where it cannot be told reliably where it ends.
QString givenText(const QUrl &url)
{
    const QString explanation = url.errorString();
    const int start = explanation.indexOf(sourceStart);
    if (start < 0)
        return QString();
    const int from = start + sourceStart.size();
    const int end = explanation.indexOf(QLatin1String("\";"), from);
    const QString text = explanation.mid(from, end - from);
    return end < 0 || text.contains(QLatin1Char('"')) ? QString() : text;
}

// From the first ':' after "//" to the last '@': the password, even one holding a '/', '#'
// or '?' that ended the authority where Qt read it. A path holding an '@' may lose some of
// its text too, which is the safe side.
QString withoutPassword(QString text)
{
    const int authority = text.indexOf(QLatin1String("//"));
    const int colon = authority < 0 ? -1 : text.indexOf(QLatin1Char(':'), authority + 2);
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (colon >= 0 && at > colon)
        text.remove(colon, at - colon);
    return text;
}

// What a user reads for each of Qt's reasons, which start with the given words.
struct Reason
{
    const char *qtWords;
    Glossa text;
};

QString reasonText(const QString &qtWords)
{
    static const Reason reasons[] = {
        {"Expected ']'",
         glossd(ostrelTextDomain,
                "Malformed URL: \"[\" opens an IPv6 address that no \"]\" closes")},
        {"Invalid IPv6 address",
         glossd(ostrelTextDomain, "Malformed URL: the IPv6 address is not valid")},
        {"Invalid IPvFuture address",
         glossd(ostrelTextDomain, "Malformed URL: the address in brackets is not valid")},
        {"Invalid port",
         glossd(ostrelTextDomain, "Malformed URL: the port is not a number from 0 to 65535")},
        {"Port field was empty",
         glossd(ostrelTextDomain, "Malformed URL: a colon after the host, but no port")},
        {"Invalid hostname",
         glossd(ostrelTextDomain,
                "Malformed URL: the host name holds a character not allowed there")},
        {"Invalid user name",
         glossd(ostrelTextDomain,
                "Malformed URL: the user name holds a character not allowed there")},
        {"Invalid password",
         glossd(ostrelTextDomain,
                "Malformed URL: the password holds a character not allowed there")},
        {"Invalid scheme", glossd(ostrelTextDomain, "Malformed URL: the scheme is not valid")},
    };
    for (const Reason &reason : reasons) {
        if (qtWords.startsWith(QLatin1String(reason.qtWords)))
            return reason.text.toString();
    }
    // Rare ones, such as a character that a path may not hold: in Qt's own words.
    return glossd(ostrelTextDomain, "Malformed URL: %1").subs(qtWords).toString();
}

} // namespace

QString shownUrl(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::RemovePassword) : withoutPassword(givenText(url));
}

QString malformedUrlText(const QUrl &url)
{
    if (url.isEmpty())
        return glossd(ostrelTextDomain, "The URL is empty").toString();
    if (!url.isValid())
        return reasonText(qtReason(url));
    if (url.isRelative())
        return glossd(ostrelTextDomain,
                      "Malformed URL: no scheme and host, such as http://example.org/")
            .toString();
    return glossd(ostrelTextDomain, "Malformed URL: no host").toString();
}

} // namespace Tenvo
