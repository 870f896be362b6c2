// ostrel-call: calls one method on an XML-RPC server and prints what it returns.

#include "arguments.h"
#include "formatting.h"

#include <ostrel/client.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdio>

namespace {

enum ExitStatus { Success = 0, Fault = 1, UsageError = 2, Unreadable = 3 };

void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString &reason)
{
    write(stderr,
          QStringLiteral("ostrel-call: %1\n"
                         "Usage: ostrel-call [--user-agent TEXT] [--digest] [--json] "
                         "[--compact-dates] [--timeout SECONDS] [--cacert FILE] URL METHOD "
                         "[ARG...]\n"
                         "Try 'ostrel-call --help' for more information.\n")
              .arg(reason)
              .toUtf8());
    return UsageError;
}

// Receives the outcome of the one call and ends the event loop with the exit status.
class Outcome : public QObject
{
    Q_OBJECT
public:
    explicit Outcome(bool json) : m_json(json) { }

public Q_SLOTS:
    void onMessage(const QList<QVariant> &values)
    {
        write(stdout,
              m_json ? Ostrel::Cli::formatJson(values)
                     : Ostrel::Cli::formatReadable(values).toUtf8());
        // Printed all the same, but a script must not take a value it cannot see for one.
        if (Ostrel::Cli::containsUnreadable(values)) {
            write(stderr, "ostrel-call: a returned value could not be read\n");
            finish(Unreadable);
            return;
        }
        finish(Success);
    }

    void onFault(int code, const QString &text)
    {
        write(stderr, QStringLiteral("fault %1: %2\n").arg(code).arg(text).toUtf8());
        finish(Fault);
    }

private:
    // Queued, so that the loop ends even if an outcome came before it was entered.
    static void finish(ExitStatus status)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
            Qt::QueuedConnection);
    }

    const bool m_json;
};

// A URL as the user typed it, for messages, with any password taken out of its user info
// ("http://user:secret@host/" shows as "http://user@host/"). Done on the text, so that a
// URL that does not even parse is shown without its password too.
QString withoutPassword(const QString &typed)
{
    const int schemeEnd = typed.indexOf(QLatin1String("://"));
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int authorityEnd = authorityStart;
    while (authorityEnd < typed.size() && !QStringLiteral("/?#").contains(typed.at(authorityEnd)))
        ++authorityEnd;
    const int at = typed.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    const int colon = typed.indexOf(QLatin1Char(':'), authorityStart);
    if (at < authorityStart || colon < 0 || colon > at)
        return typed;
    return typed.left(colon) + typed.mid(at);
}

bool isHttpUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

const char description[]
    = R"(Calls METHOD on the XML-RPC server at URL and prints the returned values.

Each ARG is one parameter, written TYPE:VALUE:
  int:N               32-bit integer          double:X          floating-point number
  i8:N                64-bit integer          nil:              nil (no value)
  bool:true|false     boolean                 string:TEXT       text, taken as it is
  base64:B64          bytes in Base64         datetime:ISO8601  e.g. 2024-05-17T08:30:00Z
                                                                or 20240517T08:30:00
  json:JSON           a JSON array becomes an array, an object a struct, recursively;
                      null is nil; numbers are int or double by their form (1 or 1.0)
Without a TYPE: prefix the type is guessed: an integer literal is an int (an i8 beyond
32 bits), a decimal number a double, true or false a bool, anything else a string.
Options go before URL: everything after it is METHOD and ARGs, so -5 is a number.
For HTTP authentication put the user and password in the URL.

Exit status: 0 the server returned values, 1 a fault (printed on stderr with its code),
2 a usage error, 3 the server returned values of which one could not be read (printed
as unreadable, or null with --json).)";

// Seconds, fractions allowed, as the milliseconds of a call timeout; 0 if not usable.
int timeoutMs(const QString &seconds)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return ok && value >= 0.001 && value <= 2e6 ? qRound(value * 1000) : 0;
}

// Adds the certificates to the application's default TLS configuration, which the library
// trusts besides the system's bundle.
void trustCertificates(const QList<QSslCertificate> &certificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-call"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption userAgentOption(QStringLiteral("user-agent"),
                                             QStringLiteral("Announce TEXT as the User-Agent."),
                                             QStringLiteral("TEXT"));
    const QCommandLineOption digestOption(
        QStringLiteral("digest"),
        QStringLiteral("Answer only HTTP Digest authentication, with the URL's user info."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"), QStringLiteral("Print the returned values as one JSON array."));
    const QCommandLineOption compactDatesOption(
        QStringLiteral("compact-dates"),
        QStringLiteral("Send date-times as 20240517T08:30:00, for servers that refuse "
                       "2024-05-17T08:30:00Z (supervisord, Python's with builtin types)."));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("End the call after SECONDS however steadily the server sends (300)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption cacertOption(
        QStringLiteral("cacert"),
        QStringLiteral("Trust the CA certificates in FILE (PEM) besides the system's."),
        QStringLiteral("FILE"));
    parser.addOptions({userAgentOption, digestOption, jsonOption, compactDatesOption, timeoutOption,
                       cacertOption});
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URL"),
                                 QStringLiteral("The server endpoint, http:// or https://."));
    parser.addPositionalArgument(QStringLiteral("METHOD"),
                                 QStringLiteral("The name of the remote method."));
    parser.addPositionalArgument(QStringLiteral("ARG"), QStringLiteral("The parameters."),
                                 QStringLiteral("[ARG...]"));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(Success);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        return usageError(positional.isEmpty() ? QStringLiteral("missing URL and METHOD")
                                               : QStringLiteral("missing METHOD"));
    const QUrl url(positional.at(0), QUrl::StrictMode);
    if (!isHttpUrl(url))
        return usageError(QStringLiteral("not an http:// or https:// URL: %1")
                              .arg(withoutPassword(positional.at(0))));
    const QString method = positional.at(1);
    if (method.isEmpty())
        return usageError(QStringLiteral("empty METHOD"));
    QList<QVariant> args;
    for (int i = 2; i < positional.size(); ++i) {
        const Ostrel::Cli::ParsedArgument parsed = Ostrel::Cli::parseArgument(positional.at(i));
        if (!parsed.isValid())
            return usageError(QStringLiteral("ARG %1: %2").arg(i - 1).arg(parsed.error));
        args.append(parsed.value);
    }

    const int timeout = parser.isSet(timeoutOption) ? timeoutMs(parser.value(timeoutOption)) : -1;
    if (timeout == 0)
        return usageError(QStringLiteral("--timeout: not a positive number of seconds: %1")
                              .arg(parser.value(timeoutOption)));
    if (parser.isSet(cacertOption)) {
        const QList<QSslCertificate> certificates
            = QSslCertificate::fromPath(parser.value(cacertOption), QSsl::Pem);
        if (certificates.isEmpty())
            return usageError(QStringLiteral("--cacert: no PEM certificate in %1")
                                  .arg(parser.value(cacertOption)));
        trustCertificates(certificates);
    }

    Ostrel::Client client(url);
    client.setCallTimeout(timeout);
    if (parser.isSet(userAgentOption))
        client.setUserAgent(parser.value(userAgentOption));
    client.setDigestAuthEnabled(parser.isSet(digestOption));
    client.setCompactDateTimes(parser.isSet(compactDatesOption));
    Outcome outcome(parser.isSet(jsonOption));
    client.call(method, args, &outcome, SLOT(onMessage(QList<QVariant>)), &outcome,
                SLOT(onFault(int, QString)));
    return QCoreApplication::exec();
}

#include "main.moc"
