#pragma once

// What every benchmark program shares: the workload files, timing, process figures and
// the one-line JSON reports that bench/run.py reads.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

namespace Bench {

// One record of the encode-big and decode-big workloads.
struct Record
{
    int id = 0;
    QString name;
    double score = 0;
    bool active = false;
    QStringList tags;
    QByteArray blob;
};

// The arguments of small-call.
struct SmallCall
{
    QString method;
    int intArg = 0;
    QString stringArg;
    double doubleArg = 0;
};

QByteArray readFile(const QString &path);
std::vector<Record> loadRecords(const QString &path);
SmallCall loadSmallCall(const QString &path);

// Seconds taken by each of repetitions runs of work.
template<typename Work> QVector<double> timeRepeated(int repetitions, Work work)
{
    QVector<double> seconds;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        seconds.append(timer.nsecsElapsed() / 1e9);
    }
    return seconds;
}

// User plus system CPU time of the whole process, all threads, in seconds.
double cpuSeconds();
// The process's peak resident set size so far, in KiB.
long peakRssKiB();

// Prints one JSON object on a line of its own: {"workload":..., "tool":..., fields...}.
void report(const QString &workload, const QString &tool, QJsonObject fields);
QJsonArray jsonArray(const QVector<double> &values);
// {"seconds": [...]}
QJsonObject secondsField(const QVector<double> &seconds);
// Reports timed repetitions and one figure beside them (the bytes written, the calls made).
void reportSeconds(const QString &workload, const QString &tool, const QVector<double> &seconds,
                   QLatin1String figure, double value);
// Times `calls` round trips through run(n), which makes n calls keeping inFlight of them
// under way and returns false on any failure, after one warm-up pass that opens the
// connections (as a long-lived client has them), and reports them; exits on a failure.
void reportRoundTrip(const QString &tool, int calls, int inFlight,
                     const std::function<bool(int)> &run);
// Reports the peak resident size after one decode of `bytes`, with the peak before it.
void reportDecodeRss(const QString &tool, qsizetype bytes, long before);

// One subcommand of a benchmark program: "NAME ARG..." on the command line.
struct Command
{
    const char *name;
    const char *arguments; // for the usage text, e.g. "FILE REPETITIONS"
    std::function<void(const QStringList &)> run;
};

// Runs the command named by argv[1] with the arguments after it; prints the usage and
// returns 2 when there is none or the count of arguments is wrong.
int dispatch(int argc, char **argv, const std::vector<Command> &commands);
int intArgument(const QString &text);

} // namespace Bench
