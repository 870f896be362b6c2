/*
 * Loads JSON workloads into plain structs, takes the process's CPU time and peak memory, and
 * prints results as compact JSON lines on stdout. dispatch() picks a subcommand by name and
 * argument count; the subcommand can then load its input, time its work and hand the figures to
 * one of the report functions, which all end in report(). An unreadable file, unparsable JSON or a
 * bad number ends the process in fail(), so callers have no error value to check. Messages go to
 * stderr, which leaves stdout to the reports.
 */
#include "benchsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace Bench {

// Status 2 is also what dispatch() returns for a wrong command line, while a failed round trip
// exits with 1. Being noreturn lets peakRssKiB() end in a call to it without returning a value.
[[noreturn]] static void fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::exit(2);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

static QJsonDocument readJson(const QString &path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(path), &error);
    // Only a parse error gives a null document; an empty array or object passes.
    if (doc.isNull())
        fail(QStringLiteral("%1: %2").arg(path, error.errorString()));
    return doc;
}

std::vector<Record> loadRecords(const QString &path)
{
    // A top-level object yields an empty array here, so it loads as no records and raises no
    // error.
    const QJsonArray array = readJson(path).array();
    std::vector<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Record record;
        // A key that is missing or of another type gives 0, an empty string or false, which match
        // Record's own defaults.
        record.id = object.value(QLatin1String("id")).toInt();
        record.name = object.value(QLatin1String("name")).toString();
        record.score = object.value(QLatin1String("score")).toDouble();
        record.active = object.value(QLatin1String("active")).toBool();
        for (const QJsonValue &tag : object.value(QLatin1String("tags")).toArray())
            record.tags.append(tag.toString());
        // JSON has no binary type, so the bytes travel as base64, whose alphabet is ASCII and
        // survives toLatin1() unchanged.
        record.blob
            = QByteArray::fromBase64(object.value(QLatin1String("blob")).toString().toLatin1());
        records.push_back(record);
    }
    return records;
}

SmallCall loadSmallCall(const QString &path)
{
    const QJsonObject object = readJson(path).object();
    SmallCall call;
    call.method = object.value(QLatin1String("method")).toString();
    call.intArg = object.value(QLatin1String("int")).toInt();
    call.stringArg = object.value(QLatin1String("string")).toString();
    call.doubleArg = object.value(QLatin1String("double")).toDouble();
    return call;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakRssKiB()
{
    // The high-water mark of this program's own memory. getrusage()'s ru_maxrss would not
    // do: Linux keeps it across execve(), so it starts at the peak of the process that
    // started the benchmark (bench/run.py with a large body in memory, for one).
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read /proc/self/status"));
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "VmHWM:   1234 kB", mid(6) drops the label, trimmed() the padding, and the first
        // word gives 1234.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    fail(QStringLiteral("no VmHWM in /proc/self/status"));
}

// The object is taken by value, so the two keys added here don't reach the caller's copy.
void report(const QString &workload, const QString &tool, QJsonObject fields)
{
    fields.insert(QLatin1String("workload"), workload);
    fields.insert(QLatin1String("tool"), tool);
    std::printf("%s\n", QJsonDocument(fields).toJson(QJsonDocument::Compact).constData());
    // A piped stdout is fully buffered, so without the flush the reader would see the line only
    // when the buffer fills or the program ends.
    std::fflush(stdout);
}

QJsonArray jsonArray(const QVector<double> &values)
{
    QJsonArray array;
    for (double value : values)
        array.append(value);
    return array;
}

QJsonObject secondsField(const QVector<double> &seconds)
{
    return QJsonObject{{QLatin1String("seconds"), jsonArray(seconds)}};
}

void reportSeconds(const QString &workload, const QString &tool, const QVector<double> &seconds,
                   QLatin1String figure, double value)
{
    QJsonObject fields = secondsField(seconds);
    fields.insert(figure, value);
    report(workload, tool, fields);
}

void reportRoundTrip(const QString &tool, int calls, int inFlight,
                     const std::function<bool(int)> &run)
{
    if (!run(inFlight))
        std::exit(1);
    // Read after the warm-up, so that opening connections counts in neither the CPU time nor the
    // wall time.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    if (!run(calls))
        std::exit(1);
    // Taken before the report is built, which keeps the reading of /proc/self/status out of the
    // wall time.
    const double seconds = timer.nsecsElapsed() / 1e9;
    report(QStringLiteral("round-trip"), tool,
           {{QLatin1String("calls"), calls},
            {QLatin1String("in_flight"), inFlight},
            {QLatin1String("seconds"), seconds},
            {QLatin1String("cpu_seconds"), cpuSeconds() - cpuBefore},
            {QLatin1String("peak_rss_kib"), double(peakRssKiB())}});
}

// Both figures are high-water marks, so their difference is only what the decode added above the
// earlier peak: 40000 before and 52000 after means 12000 KiB more.
void reportDecodeRss(const QString &tool, qsizetype bytes, long before)
{
    report(QStringLiteral("decode-rss"), tool,
           {{QLatin1String("bytes"), double(bytes)},
            {QLatin1String("rss_before_kib"), double(before)},
            {QLatin1String("peak_rss_kib"), double(peakRssKiB())}});
}

int dispatch(int argc, char **argv, const std::vector<Command> &commands)
{
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Command &command : commands) {
        // The usage text also sets the argument count: "FILE REPETITIONS" splits into two words,
        // so exactly two arguments are wanted. A placeholder must therefore not contain a space.
        const int wanted = QString::fromLatin1(command.arguments)
                               .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                               .size();
        if (name == QLatin1String(command.name) && args.size() == wanted) {
            command.run(args);
            return 0;
        }
    }
    std::fprintf(stderr, "usage:\n");
    for (const Command &command : commands)
        std::fprintf(stderr, "  %s %s %s\n", argv[0], command.name, command.arguments);
    return 2;
}

int intArgument(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // toInt() also clears ok on overflow, so "3000000000" is refused just like "abc", "0" or "-1".
    if (!ok || value <= 0)
        fail(QStringLiteral("not a positive number: %1").arg(text));
    return value;
}

} // namespace Bench
