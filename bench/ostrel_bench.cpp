// Ostrel's side of the benchmarks: the codec through its internal entry points, whole
// calls through Ostrel::Client, and round trips through the transport alone. bench/run.py runs
// every command and reads the reports.

#include "benchsupport.h"
#include "client.h"
#include "domdecoder_p.h"
#include "encoder_p.h"
#include "markupcheck_p.h"
#include "qtcompat_p.h"
#include "responsepath_p.h"
#include "transportloop.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>

#include <alloca.h>
#include <cstdio>
#include <cstring>

using namespace Bench;

namespace {

// Each Qt flavour is a tool of its own in the reports.
const QString tool
    = QT_VERSION_MAJOR == 5 ? QStringLiteral("ostrel") : QStringLiteral("ostrel-qt6");

QVariant recordValue(const Record &record)
{
    return QVariantMap{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("name"), record.name},
        {QStringLiteral("score"), record.score},
        {QStringLiteral("active"), record.active},
        {QStringLiteral("tags"), QVariant(record.tags).toList()},
        {QStringLiteral("blob"), record.blob},
    };
}

QList<QVariant> smallArguments(const SmallCall &call)
{
    return {call.intArg, call.stringArg, call.doubleArg};
}

void encodeBig(const QStringList &args)
{
    QVariantList records;
    for (const Record &record : loadRecords(args.at(0)))
        records.append(recordValue(record));
    const QList<QVariant> params{QVariant(records)};
    qsizetype bytes = 0;
    const QVector<double> seconds = timeRepeated(intArgument(args.at(1)), [&] {
        bytes = Ostrel::composeCall(QStringLiteral("bench.store"), params).size();
    });
    reportSeconds(QStringLiteral("encode-big"), tool, seconds, QLatin1String("bytes"),
                  double(bytes));
}

void requireMessage(const Ostrel::DecodedResponse &response)
{
    if (response.kind != Ostrel::DecodedResponse::Message) {
        std::fprintf(stderr, "response not decoded as a message (kind %d)\n", response.kind);
        std::exit(1);
    }
}

// The yardstick for the decoder's overhead: the same parse, and a visit of every node
// that reads the element names and texts, but builds no values.
qsizetype walk(const QDomNode &node)
{
    qsizetype seen = 0;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            seen += child.toElement().tagName().size() + walk(child);
        else
            seen += child.nodeValue().size();
    }
    return seen;
}

void decodeBig(const QStringList &args)
{
    const QByteArray body = readFile(args.at(0));
    const int repetitions = intArgument(args.at(1));
    const QVector<double> path
        = timeRepeated(repetitions, [&] { requireMessage(Ostrel::decodeResponse(body)); });
    // The DOM path, which takes every body that the direct decoder hands over.
    const QVector<double> domPath = timeRepeated(
        repetitions, [&] { requireMessage(Ostrel::decodeResponseThroughDom(body)); });
    const QVector<double> domOnly = timeRepeated(repetitions, [&] {
        QDomDocument doc;
        QString error;
        int line = 0;
        int column = 0;
        if (!Ostrel::parseDocument(&doc, body, &error, &line, &column) || walk(doc) == 0)
            std::exit(1);
    });
    // The nesting and entity scan that the DOM path runs before parsing, on its own.
    const QVector<double> precheck = timeRepeated(repetitions, [&] {
        if (Ostrel::checkMarkup(body).verdict != Ostrel::MarkupCheck::Parseable)
            std::exit(1);
    });
    QJsonObject fields = secondsField(path);
    fields.insert(QLatin1String("bytes"), double(body.size()));
    fields.insert(QLatin1String("dom_path_seconds"), jsonArray(domPath));
    fields.insert(QLatin1String("dom_seconds"), jsonArray(domOnly));
    fields.insert(QLatin1String("precheck_seconds"), jsonArray(precheck));
    report(QStringLiteral("decode-big"), tool, fields);
}

// The whole response path on a body of a costly shape, whatever its outcome: a refusal is
// what a hostile body should get, and soon.
void decodeShape(const QStringList &args)
{
    const QByteArray body = readFile(args.at(0));
    // The few warnings of a response of unknown types would only fill the report's stderr.
    QLoggingCategory::setFilterRules(QStringLiteral("ordo.xmlrpcclient.warning=false"));
    int kind = 0;
    const QVector<double> seconds
        = timeRepeated(intArgument(args.at(1)), [&] { kind = Ostrel::decodeResponse(body).kind; });
    QJsonObject fields = secondsField(seconds);
    fields.insert(QLatin1String("bytes"), double(body.size()));
    fields.insert(QLatin1String("kind"), kind);
    report(QStringLiteral("decode-shape"), tool, fields);
}

void decodeRss(const QStringList &args)
{
    const QByteArray body = readFile(args.at(0));
    const long before = peakRssKiB();
    requireMessage(Ostrel::decodeResponse(body));
    reportDecodeRss(tool, body.size(), before);
}

// The deepest stack a call reaches is read from how much of a painted region below the
// caller's frame it overwrote.
constexpr qsizetype PaintedStack = 4 * 1024 * 1024;
constexpr unsigned char Paint = 0xa5;

[[gnu::noinline]] void paintStack()
{
    auto *region = static_cast<unsigned char *>(alloca(PaintedStack));
    std::memset(region, Paint, PaintedStack);
    asm volatile("" : : "r"(region) : "memory");
}

[[gnu::noinline]] qsizetype overwrittenStack()
{
    const auto *region = static_cast<const volatile unsigned char *>(alloca(PaintedStack));
    qsizetype untouched = 0;
    while (untouched < PaintedStack && region[untouched] == Paint)
        ++untouched;
    return PaintedStack - untouched;
}

QByteArray nestedArraysResponse(int arrays)
{
    return "<?xml version=\"1.0\"?><methodResponse><params><param>"
        + QByteArray("<value><array><data>").repeated(arrays) + "<value><int>7</int></value>"
        + QByteArray("</data></array></value>").repeated(arrays)
        + "</param></params></methodResponse>";
}

// The stack the whole decode path (check, parse, decoding, the document's destruction)
// takes for a response of nested arrays, on a thread with room to spare.
qsizetype decodeStack(int arrays)
{
    const QByteArray body = nestedArraysResponse(arrays);
    qsizetype used = 0;
    QScopedPointer<QThread> thread(QThread::create([&] {
        paintStack();
        requireMessage(Ostrel::decodeResponse(body));
        used = overwrittenStack();
    }));
    thread->setStackSize(2 * PaintedStack);
    thread->start();
    thread->wait();
    return used;
}

// The stack per level of element nesting, from a shallow response and the deepest that
// the nesting limit accepts (three levels per array, five around them).
void stackDepth(const QStringList &)
{
    const int shallow = 10;
    const int deepest = (Ostrel::ResponseNestingLimit - 5) / 3;
    const qsizetype shallowBytes = decodeStack(shallow);
    const qsizetype deepestBytes = decodeStack(deepest);
    QJsonObject fields;
    fields.insert(QLatin1String("levels"), 3 * (deepest - shallow));
    fields.insert(QLatin1String("bytes_per_level"),
                  double(deepestBytes - shallowBytes) / (3 * (deepest - shallow)));
    fields.insert(QLatin1String("deepest_accepted_bytes"), double(deepestBytes));
    report(QStringLiteral("stack"), tool, fields);
}

void smallCall(const QStringList &args)
{
    const SmallCall call = loadSmallCall(args.at(0));
    const QByteArray response = readFile(args.at(1));
    const int calls = intArgument(args.at(2));
    const QVector<double> seconds = timeRepeated(intArgument(args.at(3)), [&] {
        for (int i = 0; i < calls; ++i) {
            if (Ostrel::composeCall(call.method, smallArguments(call)).isEmpty())
                std::exit(1);
            requireMessage(Ostrel::decodeResponse(response));
        }
    });
    reportSeconds(QStringLiteral("small-call"), tool, seconds, QLatin1String("calls"), calls);
}

// Keeps a fixed number of calls in flight until the wanted count has been answered. Each
// call names its receivers by string, or is held: start() with lambdas connected to it.
class RoundTrip : public QObject
{
    Q_OBJECT
public:
    enum Receivers { Strings, HeldWithLambdas };

    RoundTrip(const QUrl &url, const SmallCall &call, int inFlight, Receivers receivers)
        : m_client(url),
          m_call(call),
          m_arguments(smallArguments(call)),
          m_inFlight(inFlight),
          m_receivers(receivers)
    { }

    // Runs `calls` calls; returns false if any of them failed.
    bool run(int calls)
    {
        m_calls = calls;
        m_issued = m_answered = 0;
        for (int i = 0; i < m_inFlight; ++i)
            issue();
        m_loop.exec();
        return m_failures == 0;
    }

private Q_SLOTS:
    void onMessage(const QList<QVariant> &, const QVariant &) { answered(); }

    void onFault(int code, const QString &text, const QVariant &)
    {
        if (m_failures++ == 0)
            std::fprintf(stderr, "fault %d: %s\n", code, qPrintable(text));
        answered();
    }

private:
    void issue()
    {
        if (m_issued == m_calls)
            return;
        ++m_issued;
        if (m_receivers == HeldWithLambdas) {
            Ostrel::Query *query = m_client.start(m_call.method, m_arguments);
            connect(query, &Ostrel::Query::message, this, [this] { answered(); });
            connect(query, &Ostrel::Query::fault, this,
                    [this](int code, const QString &text) { onFault(code, text, {}); });
            return;
        }
        // Receivers named in Qt's normalised form, as an application that cares for speed
        // names them: Qt then skips normalising each name on every call.
        m_client.call(m_call.method, m_arguments, this, "1onMessage(QList<QVariant>,QVariant)",
                      this, "1onFault(int,QString,QVariant)");
    }

    void answered()
    {
        if (++m_answered == m_calls)
            m_loop.quit();
        else
            issue();
    }

    Ostrel::Client m_client;
    SmallCall m_call;
    QList<QVariant> m_arguments;
    QEventLoop m_loop;
    int m_inFlight;
    Receivers m_receivers;
    int m_calls = 0;
    int m_issued = 0;
    int m_answered = 0;
    int m_failures = 0;
};

// Writes the request body of the small call, for the floor program to send as it is.
void requestBytes(const QStringList &args)
{
    const SmallCall call = loadSmallCall(args.at(0));
    QFile out(args.at(1));
    if (!out.open(QIODevice::WriteOnly)
        || out.write(Ostrel::composeCall(call.method, smallArguments(call))) <= 0)
        std::exit(1);
}

void runRoundTrips(const QStringList &args, RoundTrip::Receivers receivers)
{
    const int calls = intArgument(args.at(2));
    const int inFlight = intArgument(args.at(3));
    RoundTrip driver(QUrl(args.at(0)), loadSmallCall(args.at(1)), inFlight, receivers);
    reportRoundTrip(tool, calls, inFlight, [&](int n) { return driver.run(n); });
}

void roundTrip(const QStringList &args)
{
    runRoundTrips(args, RoundTrip::Strings);
}

void heldRoundTrip(const QStringList &args)
{
    runRoundTrips(args, RoundTrip::HeldWithLambdas);
}

void roundTripThroughTransport(const QStringList &args)
{
    transportRoundTrip(tool, args);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return dispatch(
        argc, argv,
        {
            {"encode-big", "RECORDS_JSON REPETITIONS", encodeBig},
            {"decode-big", "BODY REPETITIONS", decodeBig},
            {"decode-rss", "BODY", decodeRss},
            {"decode-shape", "BODY REPETITIONS", decodeShape},
            {"small-call", "CALL_JSON RESPONSE CALLS REPETITIONS", smallCall},
            {"round-trip", "URL CALL_JSON CALLS IN_FLIGHT", roundTrip},
            {"round-trip-held", "URL CALL_JSON CALLS IN_FLIGHT", heldRoundTrip},
            {"round-trip-transport", "URL BODY_FILE CALLS IN_FLIGHT", roundTripThroughTransport},
            {"request-bytes", "CALL_JSON OUT", requestBytes},
            {"stack", "", stackDepth},
        });
}

#include "ostrel_bench.moc"
