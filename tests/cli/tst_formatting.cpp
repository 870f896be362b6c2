#include "escaping.h"
#include "formatting.h"
#include "jsonvalues.h"

#include "variantdump.h"

#include <QDateTime>
#include <QTest>

#include <limits>

namespace {

const QDateTime utc(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);

QString chars(std::initializer_list<char16_t> codes)
{
    QString text;
    for (const char16_t code : codes)
        text += QChar(code);
    return text;
}

} // namespace

class TestFormatting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readableOutput();
    void jsonOutput();
    void typedJson_data();
    void typedJson();
    void escaped_data();
    void escaped();
    void controlsInOutput();
};

void TestFormatting::readableOutput()
{
    const QVariantList values{
        42,
        QVariantMap{{QStringLiteral("list"),
                     QVariantList{true, 2.5, QVariantList{}, QStringLiteral("a \"q\"\n")}},
                    {QStringLiteral("empty"), QVariantMap{}},
                    {QStringLiteral("when"), utc},
                    {QStringLiteral("bytes"), QByteArray("abc")}},
        QVariant(),
    };
    QCOMPARE(Ostrel::Cli::formatReadable(values),
             QStringLiteral("int 42\n"
                            "struct {\n"
                            "  \"bytes\": base64 YWJj\n"
                            "  \"empty\": struct {}\n"
                            "  \"list\": array [\n"
                            "    bool true\n"
                            "    double 2.5\n"
                            "    array []\n"
                            "    string \"a \\\"q\\\"\\n\"\n"
                            "  ]\n"
                            "  \"when\": datetime 2024-05-17T08:30:00Z\n"
                            "}\n"
                            "(unreadable value)\n"));
    QCOMPARE(Ostrel::Cli::formatReadable({}), QString());
}

void TestFormatting::jsonOutput()
{
    const QVariantList values{
        42,
        0.1,
        false,
        QString::fromUtf8("\xc3\xa9"),
        QByteArray("abc"),
        utc,
        QVariantList{1, QVariantMap{{QStringLiteral("k"), QVariantList{}}}},
        QVariant(),
    };
    QCOMPARE(Ostrel::Cli::formatJson(values),
             QByteArray("[42,0.1,false,\"\xc3\xa9\",{\"$base64\":\"YWJj\"},"
                        "{\"$datetime\":\"2024-05-17T08:30:00Z\"},[1,{\"k\":[]}],null]\n"));
    QCOMPARE(Ostrel::Cli::formatJson({}), QByteArray("[]\n"));
}

// A value, its JSON form, and back: the same value of the same kind.
void TestFormatting::typedJson_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("json");

    const QString dollarKey = QStringLiteral("$i8");
    QTest::newRow("int") << QVariant(5) << "5";
    QTest::newRow("i8 small") << QVariant(Q_INT64_C(5)) << R"({"$i8":"5"})";
    QTest::newRow("i8 beyond doubles")
        << QVariant(Q_INT64_C(9007199254740993)) << R"({"$i8":"9007199254740993"})";
    QTest::newRow("i8 smallest") << QVariant(std::numeric_limits<qlonglong>::min())
                                 << R"({"$i8":"-9223372036854775808"})";
    QTest::newRow("double whole") << QVariant(1.0) << R"({"$double":1})";
    QTest::newRow("double whole negative") << QVariant(-3.0) << R"({"$double":-3})";
    QTest::newRow("double large whole") << QVariant(1e300) << R"({"$double":1e+300})";
    QTest::newRow("double fraction") << QVariant(2.5) << "2.5";
    QTest::newRow("double small") << QVariant(1e-7) << "1e-07";
    QTest::newRow("base64") << QVariant(QByteArray("\x00\x01\x02", 3)) << R"({"$base64":"AAEC"})";
    QTest::newRow("base64 empty") << QVariant(QByteArray()) << R"({"$base64":""})";
    QTest::newRow("datetime utc") << QVariant(utc) << R"({"$datetime":"2024-05-17T08:30:00Z"})";
    QTest::newRow("datetime local")
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::LocalTime))
        << R"({"$datetime":"2024-05-17T08:30:00"})";
    QTest::newRow("nil") << QVariant::fromValue(nullptr) << "null";
    QTest::newRow("string like a typed form") << QVariant(QStringLiteral("$i8")) << R"("$i8")";
    QTest::newRow("struct one dollar member")
        << QVariant(QVariantMap{{dollarKey, 5}}) << R"({"$struct":{"$i8":5}})";
    QTest::newRow("struct other dollar member")
        << QVariant(QVariantMap{{QStringLiteral("$x"), true}}) << R"({"$struct":{"$x":true}})";
    QTest::newRow("struct two members with dollars")
        << QVariant(QVariantMap{{dollarKey, 1}, {QStringLiteral("$double"), 2}})
        << R"({"$double":2,"$i8":1})";
    QTest::newRow("struct of a struct")
        << QVariant(QVariantMap{{QStringLiteral("$struct"), QVariantMap{{dollarKey, 1}}}})
        << R"({"$struct":{"$struct":{"$struct":{"$i8":1}}}})";
    QTest::newRow("nested kinds")
        << QVariant(QVariantList{
               QVariantMap{{QStringLiteral("when"), utc}, {QStringLiteral("n"), Q_INT64_C(-1)}},
               QVariantList{2.0, QVariantMap{}}})
        << R"([{"n":{"$i8":"-1"},"when":{"$datetime":"2024-05-17T08:30:00Z"}},[{"$double":2},{}]])";
}

void TestFormatting::typedJson()
{
    QFETCH(QVariant, value);
    QFETCH(QString, json);

    QCOMPARE(Ostrel::Cli::formatJson({value}),
             (QLatin1Char('[') + json + QLatin1String("]\n")).toUtf8());
    const Ostrel::Cli::ParsedArgument parsed = Ostrel::Cli::parseTypedJson(json);
    QVERIFY2(parsed.isValid(), qPrintable(parsed.error));
    QCOMPARE(variantDump(parsed.value), variantDump(value));
}

void TestFormatting::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << QStringLiteral("Gr\u00fc\u00dfe <&> \\ \"q\"")
                           << QStringLiteral("Gr\u00fc\u00dfe <&> \\ \"q\"");
    QTest::newRow("escape, title sequence") << chars({u'a', 0x1b, u']', u'0', u';', u'T', 0x07})
                                            << QStringLiteral("a\\u001b]0;T\\u0007");
    QTest::newRow("short forms") << chars({u'\n', u'\t', u'\r', u'\b', u'\f'})
                                 << QStringLiteral("\\n\\t\\r\\b\\f");
    QTest::newRow("NUL") << chars({0}) << QStringLiteral("\\u0000");
    QTest::newRow("DEL") << chars({0x7f}) << QStringLiteral("\\u007f");
    QTest::newRow("C1 CSI and NEL")
        << chars({0x9b, u'2', u'J', 0x85}) << QStringLiteral("\\u009b2J\\u0085");
    QTest::newRow("C1 bounds") << chars({0x80, 0x9f, 0xa0})
                               << QStringLiteral("\\u0080\\u009f\u00a0");
    QTest::newRow("bidi embeddings and override")
        << chars({0x202a, 0x202e, 0x2029, 0x202f}) << QStringLiteral("\\u202a\\u202e\u2029\u202f");
    QTest::newRow("bidi isolates")
        << chars({0x2065, 0x2066, 0x2069, 0x206a}) << QStringLiteral("\u2065\\u2066\\u2069\u206a");
    QTest::newRow("surrogate pair kept")
        << QString::fromUtf8("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
}

void TestFormatting::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);

    QCOMPARE(Ostrel::Cli::escapeControls(text), escaped);
}

// What a server returns reaches the terminal with nothing it would obey, in either output.
void TestFormatting::controlsInOutput()
{
    const QString hostile = chars({u'x', 0x1b, 0x9b, 0x202e, 0x7f});
    const QVariantList values{hostile, QVariantMap{{hostile, 1}}};
    QCOMPARE(Ostrel::Cli::formatReadable(values),
             QStringLiteral("string \"x\\u001b\\u009b\\u202e\\u007f\"\n"
                            "struct {\n"
                            "  \"x\\u001b\\u009b\\u202e\\u007f\": int 1\n"
                            "}\n"));
    QCOMPARE(Ostrel::Cli::formatJson(values),
             QByteArray(R"(["x\u001b\u009b\u202e\u007f",{"x\u001b\u009b\u202e\u007f":1}])"
                        "\n"));
}

QTEST_GUILESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
