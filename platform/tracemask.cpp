#include "tracemask_p.h"

#include <QRegularExpression>
#include <QString>

namespace Tenvo {
namespace {

const QByteArray mask = QByteArrayLiteral("***");

// A header line whose value is a credential: its name, and for the authorization headers a
// scheme that libcurl sends, which tells a Basic round from a Digest one and gives nothing
// away. An application's own value (-H) may not start with a scheme: it goes whole.
const QRegularExpression
    secretHeader(QStringLiteral("^((?:proxy-)?authorization:[ \\t]*"
                                "(?:(?:basic|digest|bearer|negotiate|ntlm)[ \\t]+)?"
                                "|(?:set-)?cookie:[ \\t]*)[^\\r\\n]*"),
                 QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
// The password in the user info of a URL: scheme://user:password@
const QRegularExpression urlPassword(QStringLiteral("(//[^/?#@\\s:]*:)[^/?#@\\s]*(@)"));

// text with each match of pattern as its first and second group around the mask.
QString replaced(const QString &text, const QRegularExpression &pattern)
{
    QString out;
    int from = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        out += match.captured(1) + QLatin1String(mask) + match.captured(2);
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QByteArray maskedCredentials(const QByteArray &text)
{
    // Latin-1 keeps every byte, so that text of any encoding comes back as it was.
    return replaced(replaced(QString::fromLatin1(text), secretHeader), urlPassword).toLatin1();
}

} // namespace Tenvo
