// ostrel-call: calls one method on an XML-RPC server and prints what it returns.

#include "argumentfiles.h"
#include "arguments.h"
#include "batchfile.h"
#include "escaping.h"
#include "formatting.h"
#include "help.h"
#include "listing.h"
#include "texts.h"
#include "trace.h"
#include "urls.h"

#include <ostrel/batch.h>
#include <ostrel/client.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// startListing reports its status as a plain int that main casts to this type, so 0 and 1 must
// keep their meaning here.
enum ExitStatus { Success = 0, Fault = 1, UsageError = 2, Unreadable = 3 };

// The length is passed explicitly, so zero bytes do not cut the output short. Flushing at once
// keeps stdout and stderr in order when both go to the same place.
void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Returns the status instead of exiting, so that main can leave with "return usageError(...)". The
// reason may quote what the user typed and is therefore escaped; the usage text is the program's
// own and keeps its line breaks.
int usageError(const QString &reason)
{
    write(stderr,
          (QLatin1String("ostrel-call: ") + Ostrel::Cli::escapeControls(reason) + QLatin1Char('\n')
           + Ostrel::Cli::usageText())
              .toUtf8());
    return UsageError;
}

// Queued, so that the loop ends even if an outcome came before it was entered.
void finish(ExitStatus status)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
}

// Receives the outcome of the one call and ends the event loop with the exit status.
class Outcome : public QObject
{
    Q_OBJECT
public:
    explicit Outcome(bool json) : m_json(json) { }

public Q_SLOTS:
    // main names this slot and onFault through SLOT(), so a changed name or parameter list still
    // compiles and fails only at run time.
    void onMessage(const QList<QVariant> &values)
    {
        write(stdout,
              m_json ? Ostrel::Cli::formatJson(values)
                     : Ostrel::Cli::formatReadable(values).toUtf8());
        // Printed all the same, but a script must not take a value it cannot see for one.
        if (Ostrel::Cli::containsUnreadable(values)) {
            write(stderr,
                  (QLatin1String("ostrel-call: ")
                   + Ostrel::Cli::cliText("a returned value could not be read") + QLatin1Char('\n'))
                      .toUtf8());
            // The return after this keeps a second exit with Success from being queued.
            finish(Unreadable);
            return;
        }
        finish(Success);
    }

    void onFault(int code, const QString &text)
    {
        // The server's text, which may hold what a terminal would obey.
        write(stderr,
              (Ostrel::Cli::escapeControls(Ostrel::Cli::faultLine(code, text)) + QLatin1Char('\n'))
                  .toUtf8());
        finish(Fault);
    }

private:
    const bool m_json;
};

// The shape of a batch's results that @p name names; false if it names none.
bool shapeNamed(const QString &name, Ostrel::Batch::ResultShape *shape)
{
    // Names are compared exactly, so "Auto" names no shape. *shape is written only on a match and
    // otherwise keeps the caller's value.
    if (name == QLatin1String("auto"))
        *shape = Ostrel::Batch::Auto;
    else if (name == QLatin1String("wrapped"))
        *shape = Ostrel::Batch::Wrapped;
    else if (name == QLatin1String("bare"))
        *shape = Ostrel::Batch::Bare;
    else
        return false;
    return true;
}

// Sends the calls as one batch; once all have reported, prints their outcomes in order and
// ends the event loop: 1 if any call faulted.
void startBatch(Ostrel::Client *client, const QList<Ostrel::Cli::BatchCall> &calls,
                Ostrel::Batch::ResultShape shape, bool json)
{
    auto *batch = new Ostrel::Batch(client);
    batch->setResultShape(shape);
    // Shared with the callbacks, which run from the event loop after this function has returned.
    // Each call gets its entry before anything is sent, so the output follows the order of the
    // calls and not that of the replies.
    const auto outcomes = std::make_shared<QList<Ostrel::Cli::BatchOutcome>>();
    for (int i = 0; i < calls.size(); ++i) {
        outcomes->append(Ostrel::Cli::BatchOutcome());
        batch->add(
            calls.at(i).method, calls.at(i).params, batch,
            [outcomes, i](const QList<QVariant> &values) { (*outcomes)[i].values = values; },
            [outcomes, i](int code, const QString &text) {
                (*outcomes)[i] = {true, {}, code, text};
            });
    }
    QObject::connect(batch, &Ostrel::Batch::finished, batch, [outcomes, json] {
        // Faults of single calls are part of this output and go to stdout, unlike the fault of a
        // lone call, which Outcome writes to stderr.
        write(stdout, Ostrel::Cli::formatBatchOutcomes(*outcomes, json));
        const bool faulted = std::any_of(outcomes->cbegin(), outcomes->cend(),
                                         [](const auto &outcome) { return outcome.fault; });
        finish(faulted ? Fault : Success);
    });
    // Has to come after the connection above: a finished signal that nobody received would leave
    // the event loop running with no one to end it.
    batch->send();
}

// Seconds, fractions allowed, as the milliseconds of a call timeout; 0 if not usable.
int timeoutMs(const QString &seconds)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    // The range is tested before the conversion, so the result always fits an int: 0.001 gives 1,
    // 1.5 gives 1500 and 2e6 gives 2000000000, below the limit of 2147483647. Text that is no
    // number, and nan, which fails both comparisons, give 0.
    return ok && value >= 0.001 && value <= 2e6 ? qRound(value * 1000) : 0;
}

// The CA certificates in the PEM file @p path, or why there are none.
QString readCertificates(const QString &path, QList<QSslCertificate> *certificates)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Ostrel::Cli::cliText("--cacert: cannot read %1: %2").arg(path, file.errorString());
    *certificates = QSslCertificate::fromDevice(&file, QSsl::Pem);
    // fromDevice reports no error of its own, only an empty list, so a file in another format is
    // noticed here. Without the test the option would appear to work and add nothing.
    if (certificates->isEmpty())
        return Ostrel::Cli::cliText("--cacert: no PEM certificate in %1").arg(path);
    return QString();
}

// Adds the certificates to the application's default TLS configuration, which the library
// trusts besides the system's bundle.
void trustCertificates(const QList<QSslCertificate> &certificates)
{
    // This is a copy, so the certificates take effect only once it is set as the default again.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Sets each "NAME: VALUE" as a header of the client; the reason if one cannot be set (the
// library has written why).
QString setHeaders(Ostrel::Client *client, const QStringList &headers)
{
    for (const QString &header : headers) {
        // Only the first colon divides, so "X-Time: 08:30" gives the value 08:30. Without a colon
        // the index is -1 and left() returns the whole text; the checks on colon below keep that
        // from being set.
        const int colon = header.indexOf(QLatin1Char(':'));
        const QByteArray name = header.left(colon).toUtf8();
        QByteArray value = header.mid(colon + 1).trimmed().toUtf8();
        if (value.isNull())
            value = QByteArray(""); // "NAME:" sends the header empty; null would remove it
        if (colon >= 0)
            client->setRawHeader(name, value);
        // Reading the header back is how a refusal is noticed: a value that differs from the one
        // just set counts as not accepted. The first such header ends the loop, with the earlier
        // ones already set.
        if (colon < 0 || client->rawHeader(name) != value)
            return Ostrel::Cli::cliText("-H: not a header that can be sent: %1").arg(header);
    }
    return QString();
}

// Prints one event of the exchange on stderr; bodies cut at @p bodyLimit, unless negative.
void printTrace(const Ostrel::Client::TraceEvent &event, qint64 bodyLimit)
{
    using Kind = Ostrel::Client::TraceEvent::Kind;
    using Ostrel::Cli::TraceLines;
    // Whatever is neither transport nor part of the request counts as received, so a new kind of
    // event would land there unless it is added here.
    const TraceLines lines = event.kind == Kind::Transport ? TraceLines::Transport
        : event.kind == Kind::RequestHeaders || event.kind == Kind::RequestBody
        ? TraceLines::Sent
        : TraceLines::Received;
    const bool body = event.kind == Kind::RequestBody || event.kind == Kind::ResponseBody;
    write(stderr, Ostrel::Cli::traceText(lines, event.text, body, bodyLimit).toUtf8());
}

// The same objects register the options and look them up, so each name is spelled in one place,
// except for the two spellings of verbose that main counts. An option with a value name takes a
// value; the others are switches. The descriptions stay empty because --help prints helpText() and
// not the parser's own text.
struct Options
{
    const QCommandLineOption userAgent{QStringLiteral("user-agent"), QString(),
                                       QStringLiteral("TEXT")};
    const QCommandLineOption digest{QStringLiteral("digest")};
    const QCommandLineOption json{QStringLiteral("json")};
    const QCommandLineOption compactDates{QStringLiteral("compact-dates")};
    const QCommandLineOption timeout{QStringLiteral("timeout"), QString(),
                                     QStringLiteral("SECONDS")};
    const QCommandLineOption cacert{QStringLiteral("cacert"), QString(), QStringLiteral("FILE")};
    const QCommandLineOption header{
        {QStringLiteral("H"), QStringLiteral("header")}, QString(), QStringLiteral("NAME: VALUE")};
    const QCommandLineOption basic{QStringLiteral("basic")};
    const QCommandLineOption noCdata{QStringLiteral("no-cdata")};
    const QCommandLineOption unixSocket{QStringLiteral("unix-socket"), QString(),
                                        QStringLiteral("PATH")};
    const QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")}};
    const QCommandLineOption batch{QStringLiteral("batch"), QString(), QStringLiteral("FILE")};
    const QCommandLineOption list{QStringLiteral("list")};
    const QCommandLineOption leading{QStringLiteral("leading"), QString(), QStringLiteral("ARG")};
    const QCommandLineOption resultShape{QStringLiteral("result-shape"), QString(),
                                         QStringLiteral("SHAPE")};
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    const QCommandLineOption version{QStringLiteral("version")};

    // A new member must be listed here as well; the parser does not know an option it was not
    // given, and looking it up would then report it as not set.
    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({userAgent, digest, json, compactDates, timeout, cacert, header, basic,
                           noCdata, unixSocket, verbose, batch, list, leading, resultShape, help,
                           version});
    }
};

} // namespace

// Checks the whole command line and reads the files it names before any call is started, so a
// usage error sends no call. After that exactly one of three things is started, a listing, a batch
// or a single call, and the event loop runs until finish() ends it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-call"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    // Needs the application object and comes before the first message is made, so that usage
    // errors can be translated too.
    Ostrel::Cli::loadTranslations();

    QCommandLineParser parser;
    // Whatever follows the URL is positional, even with a leading dash: in "URL add -5 3" the -5
    // is an argument of the method, not an option. The program's own options therefore have to
    // stand before the URL.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const Options options;
    options.addTo(parser);
    // parse() and not process(), which would print its own message and exit; here an unknown
    // option gets the usual usage error and its status.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // Asked before the positional arguments are checked, so that --help works without a URL.
    if (parser.isSet(options.help)) {
        write(stdout, Ostrel::Cli::helpText().toUtf8());
        return Success;
    }
    // showVersion() prints the name and version set above and ends the process itself, so nothing
    // after it runs.
    if (parser.isSet(options.version))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    const bool batch = parser.isSet(options.batch);
    const bool list = parser.isSet(options.list);
    if (list && (batch || positional.size() > 2))
        return usageError(Ostrel::Cli::cliText("--list: takes URL and at most one PATTERN"));
    // --batch and --list can do with the URL alone; a single call needs a METHOD as well.
    if (positional.isEmpty() || (positional.size() < 2 && !batch && !list))
        return usageError(positional.isEmpty() ? Ostrel::Cli::cliText("missing URL and METHOD")
                                               : Ostrel::Cli::cliText("missing METHOD"));
    if (batch && positional.size() > 1)
        return usageError(Ostrel::Cli::cliText("--batch: the calls come from FILE, not after URL"));
    // In strict mode QUrl reports a malformed URL instead of mending it. The text as typed goes
    // along to urlProblem beside the parsed URL.
    const QUrl url(Ostrel::Cli::expandUrlShorthand(positional.at(0)), QUrl::StrictMode);
    const QString urlProblem = Ostrel::Cli::urlProblem(url, positional.at(0));
    if (!urlProblem.isEmpty())
        return usageError(urlProblem);
    // value() gives an empty string if there is no second argument. With --list this is the
    // PATTERN, and empty then means all methods; otherwise an empty METHOD can only have been
    // typed as such, and is refused.
    const QString method = positional.value(1);
    if (method.isEmpty() && !batch && !list)
        return usageError(Ostrel::Cli::cliText("empty METHOD"));
    // Empty for --batch and --list, since the checks above leave them no third positional
    // argument.
    const Ostrel::Cli::ParsedArguments args
        = Ostrel::Cli::parseArguments(positional.mid(2), parser.isSet(options.compactDates));
    if (!args.error.isEmpty())
        return usageError(args.error);
    // Parsed after the call's own arguments and told whether those have read stdin, since its
    // content can be had only once.
    const Ostrel::Cli::ParsedArguments leading = Ostrel::Cli::parseArguments(
        parser.values(options.leading), parser.isSet(options.compactDates), args.readStdin);
    if (!leading.error.isEmpty())
        return usageError(QStringLiteral("--leading: %1").arg(leading.error));
    Ostrel::Cli::BatchFile batchFile;
    // Only the leading arguments can have used stdin by now, as a batch takes no arguments after
    // the URL. The check must precede the reading of the batch file below.
    if (batch && parser.value(options.batch) == QLatin1String("-") && leading.readStdin)
        return usageError(
            Ostrel::Cli::cliText("--batch -: an ARG of --leading reads stdin already"));
    if (batch) {
        const Ostrel::Cli::FileContent file
            = Ostrel::Cli::readArgumentFile(parser.value(options.batch));
        // A file that cannot be read is turned into a BatchFile with an error, so that one check
        // covers reading and parsing.
        batchFile = file.error.isEmpty() ? Ostrel::Cli::parseBatchFile(file.bytes)
                                         : Ostrel::Cli::BatchFile{{}, false, file.error};
        if (!batchFile.error.isEmpty())
            return usageError(batchFile.error);
    }
    // The name is checked whenever the option is given, but the shape is used only by startBatch.
    Ostrel::Batch::ResultShape shape = Ostrel::Batch::Auto;
    if (parser.isSet(options.resultShape) && !shapeNamed(parser.value(options.resultShape), &shape))
        return usageError(Ostrel::Cli::cliText("--result-shape: not auto, wrapped or bare: %1")
                              .arg(parser.value(options.resultShape)));

    // Three outcomes share this number: -1 if the option is absent, 0 if its value is unusable,
    // and otherwise milliseconds, so 2.5 gives 2500.
    const int timeout
        = parser.isSet(options.timeout) ? timeoutMs(parser.value(options.timeout)) : -1;
    if (timeout == 0)
        return usageError(Ostrel::Cli::cliText("--timeout: not a positive number of seconds: %1")
                              .arg(parser.value(options.timeout)));
    // Done before the client is created, because the certificates go into the process-wide default
    // configuration and not into the client.
    if (parser.isSet(options.cacert)) {
        QList<QSslCertificate> certificates;
        const QString problem = readCertificates(parser.value(options.cacert), &certificates);
        if (!problem.isEmpty())
            return usageError(problem);
        trustCertificates(certificates);
    }

    // The client and the outcome below live on main's stack until exec() has returned, so the
    // pointers handed out stay valid for as long as replies can arrive.
    Ostrel::Client client(url);
    client.setCallTimeout(timeout);
    if (parser.isSet(options.userAgent))
        client.setUserAgent(parser.value(options.userAgent));
    client.setDigestAuthEnabled(parser.isSet(options.digest));
    // One setting serves the whole client, so a single source that asks for compact dates, be it
    // the arguments, the leading ones or the batch file, switches them on for all calls.
    client.setCompactDateTimes(args.compactDates || leading.compactDates || batchFile.compactDates);
    client.setLeadingArguments(leading.values);
    client.setBasicAuthFirst(parser.isSet(options.basic));
    // The option is a negative one: CDATA stays on unless --no-cdata is given.
    client.setCdataStrings(!parser.isSet(options.noCdata));
    client.setUnixSocketPath(parser.value(options.unixSocket));
    const QString headerError = setHeaders(&client, parser.values(options.header));
    if (!headerError.isEmpty())
        return usageError(headerError);
    // Given twice, every byte of the bodies.
    const int verbosity = int(parser.optionNames().count(QStringLiteral("v"))
                              + parser.optionNames().count(QStringLiteral("verbose")));
    // optionNames() lists an option once for each use, under the spelling that was typed, so both
    // names are counted: "-v --verbose" gives 2, as does "-vv".
    if (verbosity > 0) {
        // A negative limit means that bodies are not cut.
        const qint64 bodyLimit = verbosity > 1 ? -1 : Ostrel::Cli::TracedBodyLimit;
        client.setTraceHandler(
            [bodyLimit](const Ostrel::Client::TraceEvent &event) { printTrace(event, bodyLimit); });
    }
    Outcome outcome(parser.isSet(options.json));
    // The order of the branches does not matter, as --list together with --batch was refused
    // above.
    if (list) {
        Ostrel::Cli::startListing(&client, method, parser.isSet(options.json),
                                  [](const QByteArray &out, const QByteArray &err, int status) {
                                      // Both streams are written whatever the status is; an empty
                                      // one prints nothing.
                                      write(stdout, out);
                                      write(stderr, err);
                                      finish(ExitStatus(status));
                                  });
    } else if (batch) {
        startBatch(&client, batchFile.calls, shape, parser.isSet(options.json));
    } else {
        client.call(method, args.values, &outcome, SLOT(onMessage(QList<QVariant>)), &outcome,
                    SLOT(onFault(int, QString)));
    }
    // Returns the status that finish() passed to exit(), which becomes that of the process. Every
    // path that reports an outcome must therefore reach finish(), or the program would not end.
    return QCoreApplication::exec();
}

#include "main.moc"
