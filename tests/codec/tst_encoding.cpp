#include "codec_p.h"
#include "logcapture.h"

#include <QBitArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using Ostrel::composeCall;
using Ostrel::marshal;

namespace {

struct Opaque
{
    int x = 0;
};

QByteArray stringMarkup(const QByteArray &payload)
{
    return "<value><string><![CDATA[" + payload + "]]></string></value>\r\n";
}

QByteArray doubleMarkup(const QByteArray &payload)
{
    return "<value><double>" + payload + "</double></value>\r\n";
}

QByteArray dateTimeMarkup(const QByteArray &payload)
{
    return "<value><dateTime.iso8601>" + payload + "</dateTime.iso8601></value>\r\n";
}

QByteArray emptyCallFor(const QByteArray &name)
{
    return "<?xml version=\"1.0\" ?>\r\n<methodCall>\r\n<methodName>" + name
        + "</methodName>\r\n</methodCall>\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Opaque)

// All encoding tests also run a second time with a German numeric locale for the process
// and for QLocale (see CMakeLists.txt): the wire format must not change.
class tst_Encoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void workedExample();
    void emptyCall_data();
    void emptyCall();

    void values_data();
    void values();
    void doublesAsQtWritesThem();

    void refused_data();
    void refused();
    void refusedValuesLeaveGaps();

    void pythonReadsTheCall();
};

void tst_Encoding::initTestCase()
{
    const QByteArray locale = qgetenv("OSTREL_TEST_LOCALE");
    if (locale.isEmpty())
        return;
    if (!std::setlocale(LC_NUMERIC, locale.constData()))
        QSKIP(QByteArray("The locale " + locale + " is not installed").constData());
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    // Make sure the run shows something: the C library now writes a decimal comma.
    char text[8];
    std::snprintf(text, sizeof text, "%g", 3.5);
    QCOMPARE(QByteArray(text), QByteArray("3,5"));
    QCOMPARE(QLocale().toString(3.5), QStringLiteral("3,5"));
}

void tst_Encoding::workedExample()
{
    QFile fixture(QStringLiteral(OSTREL_TEST_DATA_DIR "/codec/data/worked_example.xml"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();
    QCOMPARE(expected.size(), 998);
    QCOMPARE(expected.count("\r\n"), 46);

    QVariantMap map;
    map.insert(QStringLiteral("b"), false);
    map.insert(QStringLiteral("a"), 1.25);
    const QList<QVariant> args {
        QStringLiteral("a & b < c"),
        -42,
        3.5,
        true,
        QByteArray("abc"),
        QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC),
        QStringList {QStringLiteral("x"), QStringLiteral("y")},
        QVariantList {7, QStringLiteral("z")},
        map,
    };
    QCOMPARE(composeCall(QStringLiteral("demo.echo"), args), expected);
}

void tst_Encoding::emptyCall_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no arguments") << QStringLiteral("demo.echo") << emptyCallFor("demo.echo");
    QTest::newRow("empty name") << QString() << emptyCallFor("");
    QTest::newRow("markup in name")
        << QStringLiteral("a<b&c>d") << emptyCallFor("a&lt;b&amp;c&gt;d");
    QTest::newRow("Latin-1 name") << QStringLiteral("caf\u00e9") << emptyCallFor("caf\xe9");
}

void tst_Encoding::emptyCall()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, expected);

    const QByteArray document = composeCall(method, {});
    QCOMPARE(document, expected);
    if (method == QLatin1String("demo.echo"))
        QCOMPARE(document.size(), 89);
}

void tst_Encoding::values_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("true") << QVariant(true)
                          << QByteArray("<value><boolean>1</boolean></value>\r\n");
    QTest::newRow("false") << QVariant(false)
                           << QByteArray("<value><boolean>0</boolean></value>\r\n");

    QTest::newRow("int -42") << QVariant(-42) << QByteArray("<value><int>-42</int></value>\r\n");
    QTest::newRow("int 0") << QVariant(0) << QByteArray("<value><int>0</int></value>\r\n");
    QTest::newRow("int max") << QVariant(std::numeric_limits<int>::max())
                             << QByteArray("<value><int>2147483647</int></value>\r\n");
    QTest::newRow("int min") << QVariant(std::numeric_limits<int>::min())
                             << QByteArray("<value><int>-2147483648</int></value>\r\n");

    // The shortest text that reads back as the same double.
    QTest::newRow("double 3.5") << QVariant(3.5) << doubleMarkup("3.5");
    QTest::newRow("double 0.1") << QVariant(0.1) << doubleMarkup("0.1");
    QTest::newRow("double 100000") << QVariant(100000.0) << doubleMarkup("100000");
    QTest::newRow("double 1234567") << QVariant(1234567.0) << doubleMarkup("1234567");
    QTest::newRow("double 1e-05") << QVariant(0.00001) << doubleMarkup("1e-05");
    QTest::newRow("double 3.14159265") << QVariant(3.14159265) << doubleMarkup("3.14159265");
    QTest::newRow("double pi") << QVariant(3.14159265358979) << doubleMarkup("3.14159265358979");
    QTest::newRow("double 1.25") << QVariant(1.25) << doubleMarkup("1.25");
    QTest::newRow("double -42") << QVariant(-42.0) << doubleMarkup("-42");
    QTest::newRow("double 2/3") << QVariant(2.0 / 3) << doubleMarkup("0.6666666666666666");
    QTest::newRow("double 1e6") << QVariant(1e6) << doubleMarkup("1e+06");
    QTest::newRow("double -1.5e-300") << QVariant(-1.5e-300) << doubleMarkup("-1.5e-300");

    QTest::newRow("string") << QVariant(QStringLiteral("abc")) << stringMarkup("abc");
    QTest::newRow("empty string") << QVariant(QLatin1String("")) << stringMarkup("");
    QTest::newRow("null string") << QVariant(QString()) << stringMarkup("");
    QTest::newRow("markup characters unescaped")
        << QVariant(QStringLiteral("a & b < c > d")) << stringMarkup("a & b < c > d");
    QTest::newRow("CDATA end split")
        << QVariant(QStringLiteral("x]]>y")) << stringMarkup("x]]]]><![CDATA[>y");
    QTest::newRow("CDATA end twice")
        << QVariant(QStringLiteral("]]>]]>")) << stringMarkup("]]]]><![CDATA[>]]]]><![CDATA[>");
    QTest::newRow("brackets without end")
        << QVariant(QStringLiteral("]] ]>")) << stringMarkup("]] ]>");
    QTest::newRow("non-ASCII as UTF-8")
        << QVariant(QStringLiteral("Gr\u00fc\u00dfe \u2603 \U0001F600 <&>"))
        << stringMarkup("Gr\xc3\xbc\xc3\x9f"
                        "e \xe2\x98\x83 \xf0\x9f\x98\x80 <&>");

    QTest::newRow("string list") << QVariant(
        QStringList {QStringLiteral("x"), QStringLiteral("\u00e9]]>")})
                                 << QByteArray("<value><array><data>" + stringMarkup("x")
                                               + stringMarkup("\xc3\xa9]]]]><![CDATA[>")
                                               + "</data></array></value>");
    QTest::newRow("empty string list")
        << QVariant(QStringList()) << QByteArray("<value><array><data></data></array></value>");

    QTest::newRow("bytes") << QVariant(QByteArray("abc"))
                           << QByteArray("<value><base64>YWJj</base64></value>\r\n");
    QTest::newRow("binary bytes padded") << QVariant(QByteArray("\x00\xff", 2))
                                         << QByteArray("<value><base64>AP8=</base64></value>\r\n");
    QTest::newRow("long bytes, no line breaks")
        << QVariant(QByteArray(100, 'x'))
        << QByteArray("<value><base64>" + QByteArray(100, 'x').toBase64()
                      + "</base64></value>\r\n");
    QTest::newRow("empty bytes") << QVariant(QByteArray())
                                 << QByteArray("<value><base64></base64></value>\r\n");

    const QDate date(2024, 5, 17);
    QTest::newRow("UTC date-time") << QVariant(QDateTime(date, QTime(8, 30, 0, 999), Qt::UTC))
                                   << dateTimeMarkup("2024-05-17T08:30:00Z");
    QTest::newRow("local date-time") << QVariant(QDateTime(date, QTime(8, 30), Qt::LocalTime))
                                     << dateTimeMarkup("2024-05-17T08:30:00");
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(date, QTime(8, 30), Qt::OffsetFromUTC, 2 * 3600))
        << dateTimeMarkup("2024-05-17T08:30:00+02:00");
    QTest::newRow("zoned date-time")
        << QVariant(QDateTime(date, QTime(8, 30), QTimeZone(-5 * 3600)))
        << dateTimeMarkup("2024-05-17T08:30:00-05:00");
    QTest::newRow("invalid date-time") << QVariant(QDateTime()) << dateTimeMarkup("");

    QTest::newRow("list") << QVariant(QVariantList {7, QStringLiteral("z")})
                          << QByteArray("<value><array><data>\r\n<value><int>7</int></value>\r\n"
                                        + stringMarkup("z") + "</data></array></value>\r\n");
    QTest::newRow("empty list") << QVariant(
        QVariantList()) << QByteArray("<value><array><data>\r\n</data></array></value>\r\n");
    QTest::newRow("empty map") << QVariant(QVariantMap())
                               << QByteArray("<value><struct>\r\n</struct></value>\r\n");

    QVariantMap byCodeUnit;
    byCodeUnit.insert(QStringLiteral("b"), 2);
    byCodeUnit.insert(QStringLiteral("B"), 1);
    byCodeUnit.insert(QStringLiteral("a"), 3);
    QTest::newRow("members in code-unit order")
        << QVariant(byCodeUnit)
        << QByteArray("<value><struct>\r\n"
                      "<member>\r\n<name>B</name>\r\n<value><int>1</int></value>\r\n</member>\r\n"
                      "<member>\r\n<name>a</name>\r\n<value><int>3</int></value>\r\n</member>\r\n"
                      "<member>\r\n<name>b</name>\r\n<value><int>2</int></value>\r\n</member>\r\n"
                      "</struct></value>\r\n");

    QVariantMap names;
    names.insert(QStringLiteral("a<b&c"), true);
    names.insert(QStringLiteral("\u00fc]]>"), false);
    QTest::newRow("member names escaped, UTF-8")
        << QVariant(names)
        << QByteArray("<value><struct>\r\n"
                      "<member>\r\n<name>a&lt;b&amp;c</name>\r\n"
                      "<value><boolean>1</boolean></value>\r\n</member>\r\n"
                      "<member>\r\n<name>\xc3\xbc]]&gt;</name>\r\n"
                      "<value><boolean>0</boolean></value>\r\n</member>\r\n"
                      "</struct></value>\r\n");

    QVariantMap inner;
    inner.insert(QStringLiteral("l"),
                 QVariantList {QVariantList {}, QStringList {QStringLiteral("s")}});
    QTest::newRow("list in map in list")
        << QVariant(QVariantList {QVariant(inner), 1.5})
        << QByteArray("<value><array><data>\r\n"
                      "<value><struct>\r\n<member>\r\n<name>l</name>\r\n"
                      "<value><array><data>\r\n"
                      "<value><array><data>\r\n</data></array></value>\r\n"
                      "<value><array><data>"
                      + stringMarkup("s")
                      + "</data></array></value>"
                        "</data></array></value>\r\n"
                        "</member>\r\n</struct></value>\r\n"
                      + doubleMarkup("1.5") + "</data></array></value>\r\n");
}

void tst_Encoding::values()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);

    const LogCapture log;
    QCOMPARE(marshal(value), expected);
    QCOMPARE(log.messages().size(), 0);
}

// Doubles are formatted without Qt's QString round trip; the text must still be exactly
// Qt's shortest form, and read back as the same number.
void tst_Encoding::doublesAsQtWritesThem()
{
    QRandomGenerator random(20240517);
    // Zeros, the plain/exponent boundaries, the extremes and the non-finite values.
    QList<double> samples = {0.0, -0.0, 1.0, -1.0, 0.0001, 0.00012345, 9.9999e-5, 1e21, 1e22};
    samples << 123456789012345678.0 << 5e-324 << -2.2250738585072014e-308 << 1.7976931348623157e308
            << qInf() << -qInf() << qQNaN();
    for (int i = 0; i < 100000; ++i) {
        const quint64 bits = random.generate64();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        samples << any << double(qint64(bits) >> (bits % 63))
                << random.bounded(1.0) * std::pow(10.0, random.bounded(-30, 30));
    }
    for (const double value : qAsConst(samples)) {
        const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        QCOMPARE(marshal(value), doubleMarkup(text));
        if (std::isfinite(value))
            QVERIFY2(text.toDouble() == value, text.constData()); // exactly, not fuzzily
    }
}

void tst_Encoding::refused_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("warning");

    const auto warning = [](const char *type) {
        return QStringLiteral("Failed to marshal unknown variant type: QVariant::")
            + QLatin1String(type);
    };
    QTest::newRow("invalid") << QVariant() << warning("Invalid");
    QTest::newRow("uint") << QVariant(1u) << warning("uint");
    QTest::newRow("qlonglong") << QVariant(Q_INT64_C(1)) << warning("qlonglong");
    QTest::newRow("qulonglong") << QVariant(Q_UINT64_C(1)) << warning("qulonglong");
    QTest::newRow("char") << QVariant(QChar(QLatin1Char('a'))) << warning("QChar");
    QTest::newRow("bit array") << QVariant(QBitArray(3)) << warning("QBitArray");
    QTest::newRow("date") << QVariant(QDate(2024, 5, 17)) << warning("QDate");
    QTest::newRow("time") << QVariant(QTime(8, 30)) << warning("QTime");
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://h/"))) << warning("QUrl");
    QTest::newRow("hash") << QVariant(QVariantHash {{QStringLiteral("k"), 1}})
                          << warning("QVariantHash");
    QTest::newRow("float") << QVariant(1.5f) << warning("float");
    // Qt's debug form of QVariant::UserType shows the name of the type with that number:
    // the first type an application registered.
    QTest::newRow("user type") << QVariant::fromValue(Opaque())
                               << warning(QMetaType::typeName(QVariant::UserType));
}

void tst_Encoding::refused()
{
    QFETCH(QVariant, value);
    QFETCH(QString, warning);

    const LogCapture log;
    QCOMPARE(marshal(value), QByteArray());
    QCOMPARE(log.messages().size(), 1);
    const LogCapture::Message message = log.messages().constFirst();
    QCOMPARE(message.category, QByteArray("ordo.xmlrpcclient"));
    QCOMPARE(message.type, QtWarningMsg);
    QCOMPARE(message.text, warning);
}

void tst_Encoding::refusedValuesLeaveGaps()
{
    QVariantMap map;
    map.insert(QStringLiteral("k"), QVariant(1u));
    const QList<QVariant> args {QVariant(), QVariantList {1, QDate(2024, 5, 17), 2}, map};

    const LogCapture log;
    QCOMPARE(composeCall(QStringLiteral("m"), args),
             QByteArray("<?xml version=\"1.0\" ?>\r\n<methodCall>\r\n<methodName>m</methodName>\r\n"
                        "<params>\r\n"
                        "<param>\r\n</param>\r\n"
                        "<param>\r\n<value><array><data>\r\n"
                        "<value><int>1</int></value>\r\n<value><int>2</int></value>\r\n"
                        "</data></array></value>\r\n</param>\r\n"
                        "<param>\r\n<value><struct>\r\n"
                        "<member>\r\n<name>k</name>\r\n</member>\r\n"
                        "</struct></value>\r\n</param>\r\n"
                        "</params>\r\n</methodCall>\r\n"));
    QCOMPARE(
        log.warnings(),
        QStringList({QStringLiteral("Failed to marshal unknown variant type: QVariant::Invalid"),
                     QStringLiteral("Failed to marshal unknown variant type: QVariant::QDate"),
                     QStringLiteral("Failed to marshal unknown variant type: QVariant::uint")}));
}

// An independent reader: Python's xmlrpc.client parses the call we write.
void tst_Encoding::pythonReadsTheCall()
{
    QVariantMap map;
    map.insert(QStringLiteral("a<b&c>"), QStringLiteral("]]>"));
    map.insert(QStringLiteral("B"), QVariantList {});
    map.insert(QStringLiteral("\u00fc"), QVariantMap {});
    const QList<QVariant> args {
        QStringLiteral("x]]>y"),
        QStringLiteral("Gr\u00fc\u00dfe \u2603 \U0001F600 <&> \"q\""),
        QString(),
        1234567.0,
        3.14159265,
        0.1,
        1e-05,
        std::numeric_limits<int>::min(),
        false,
        QByteArray("\x00\xff\x10", 3),
        QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC),
        QStringList {QStringLiteral("x"), QStringLiteral("y")},
        QVariantList {7, QVariantList {QStringLiteral("z")}},
        map,
    };
    const QByteArray document = composeCall(QStringLiteral("demo.tricky_1:x/y"), args);

    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral(OSTREL_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, xmlrpc.client as x\n"
                                 "def plain(v):\n"
                                 "    if isinstance(v, x.DateTime): return ('dateTime', v.value)\n"
                                 "    if isinstance(v, x.Binary): return ('base64', v.data)\n"
                                 "    if isinstance(v, list): return [plain(e) for e in v]\n"
                                 "    if isinstance(v, dict): return {k: plain(e) for k, e in "
                                 "v.items()}\n"
                                 "    return v\n"
                                 "params, method = x.loads(sys.stdin.buffer.read())\n"
                                 "print(ascii((method, plain(list(params)))))\n")});
    QVERIFY(python.waitForStarted());
    python.write(document);
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(python.readAllStandardOutput().trimmed(),
             QByteArray("('demo.tricky_1:x/y', ['x]]>y', 'Gr\\xfc\\xdfe \\u2603 \\U0001f600 <&> "
                        "\"q\"', '', 1234567.0, 3.14159265, 0.1, 1e-05, -2147483648, False, "
                        "('base64', b'\\x00\\xff\\x10'), ('dateTime', '2024-05-17T08:30:00Z'), "
                        "['x', 'y'], [7, ['z']], {'B': [], 'a<b&c>': ']]>', '\\xfc': {}}])"));
}

QTEST_GUILESS_MAIN(tst_Encoding)
#include "tst_encoding.moc"
