/*
 * Checks how the text of one argument becomes a typed QVariant or a one-line reason for refusal,
 * and how result values are printed as readable text or JSON. The parsing tests are tables: a
 * _data slot adds rows of text with the expected value, or with a piece of the expected reason,
 * and the slot of the same name runs once per row. Accepted values go through sameKindAndValue(),
 * so an int where an i8 is due fails the row. The output tests compare whole texts, which fixes
 * spacing, member order and line ends too.
 */
#include "arguments.h"
#include "formatting.h"

#include <QDateTime>
#include <QTest>

#include <limits>

using Ostrel::Cli::parseArgument;

namespace {

// QVariant's own == converts between kinds (1 == 1.0, "1" == 1); an argument must arrive
// with exactly the kind it was written as, at every depth.
bool sameKindAndValue(const QVariant &a, const QVariant &b)
{
    if (a.userType() != b.userType())
        return false;
    switch (a.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        // The sizes are compared first because this form of std::equal takes the length from x
        // alone and would read past the end of a shorter y. Passing the function itself makes the
        // strict comparison recursive.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameKindAndValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // Iterating a QVariantMap yields values without their keys, so the keys need their own
        // comparison. Both maps are sorted by key, so once the keys match, equal positions belong
        // to equal keys.
        return x.keys() == y.keys() && std::equal(x.begin(), x.end(), y.begin(), sameKindAndValue);
    }
    case QMetaType::QDateTime:
        // QDateTime's == compares instants, so 10:30+02:00 would equal 08:30Z. The offset tells
        // those two apart, and the time spec tells local time from UTC where both have offset 0.
        return a == b && a.toDateTime().offsetFromUtc() == b.toDateTime().offsetFromUtc()
            && a.toDateTime().timeSpec() == b.toDateTime().timeSpec();
    default:
        return a == b;
    }
}

// Builds arrays nested to the given depth with nothing inside the innermost one: nested(3) is
// "[[[]]]".
QString nested(int depth)
{
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

} // namespace

class TestArguments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void readableOutput();
    void jsonOutput();
};

void TestArguments::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("value");

    // The row with an explicit offset names this same instant as 10:30+02:00, yet expects a
    // different value, since the offset is part of what must arrive.
    const QDateTime utc(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);
    const QVariantMap inner{{QStringLiteral("x"), QVariantList{}}};

    QTest::newRow("int") << "int:42" << QVariant(42);
    QTest::newRow("int negative") << "int:-7" << QVariant(-7);
    QTest::newRow("int plus sign") << "int:+7" << QVariant(7);
    QTest::newRow("int leading zeros, not octal") << "int:010" << QVariant(10);
    QTest::newRow("int largest") << "int:2147483647" << QVariant(2147483647);
    // Written as a subtraction because 2147483648 does not fit an int: negating that literal would
    // give a wider type, and the row would then expect an i8.
    QTest::newRow("int smallest") << "int:-2147483648" << QVariant(int(-2147483647 - 1));
    QTest::newRow("i8") << "i8:4294967296" << QVariant(Q_INT64_C(4294967296));
    // The tag decides the kind, not the size of the number: 5 would fit an int but must stay a
    // 64-bit value.
    QTest::newRow("i8 small stays i8") << "i8:5" << QVariant(Q_INT64_C(5));
    QTest::newRow("i8 smallest") << "i8:-9223372036854775808"
                                 << QVariant(std::numeric_limits<qlonglong>::min());
    // Nil is a valid QVariant holding a null pointer. It differs from QVariant(), which refused()
    // expects beside an error.
    QTest::newRow("nil") << "nil:" << QVariant::fromValue(nullptr);
    QTest::newRow("double") << "double:2.5" << QVariant(2.5);
    QTest::newRow("double from integer text") << "double:5" << QVariant(5.0);
    QTest::newRow("double exponent") << "double:-1.5e-3" << QVariant(-1.5e-3);
    QTest::newRow("double bare point") << "double:.5" << QVariant(0.5);
    QTest::newRow("bool true") << "bool:true" << QVariant(true);
    QTest::newRow("bool false") << "bool:false" << QVariant(false);
    QTest::newRow("string") << "string:hello world" << QVariant(QStringLiteral("hello world"));
    QTest::newRow("string empty") << "string:" << QVariant(QString());
    QTest::newRow("string of digits") << "string:42" << QVariant(QStringLiteral("42"));
    // Just the first prefix is taken off; what follows is content, even when it looks like another
    // tag.
    QTest::newRow("string of a prefix") << "string:int:5" << QVariant(QStringLiteral("int:5"));
    QTest::newRow("base64") << "base64:YWJj" << QVariant(QByteArray("abc"));
    QTest::newRow("base64 padded") << "base64:YQ==" << QVariant(QByteArray("a"));
    QTest::newRow("base64 empty") << "base64:" << QVariant(QByteArray());
    QTest::newRow("datetime utc") << "datetime:2024-05-17T08:30:00Z" << QVariant(utc);
    QTest::newRow("datetime offset")
        << "datetime:2024-05-17T10:30:00+02:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(10, 30), Qt::OffsetFromUTC, 7200));
    // Neither this compact form nor the extended one below names a zone, so both are read as local
    // time.
    QTest::newRow("datetime compact")
        << "datetime:20240517T08:30:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::LocalTime));
    QTest::newRow("datetime local")
        << "datetime:2024-05-17T08:30:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::LocalTime));

    QTest::newRow("json array of scalars")
        << R"(json:[1, 2.5, "x", true, false])"
        << QVariant(QVariantList{1, 2.5, QStringLiteral("x"), true, false});
    // The members are written b before a, but a QVariantMap sorts its keys, so the order in the
    // text has no effect on the comparison.
    QTest::newRow("json object, nested")
        << R"(json:{"b": [1.0, {"x": []}], "a": {}})"
        << QVariant(QVariantMap{{QStringLiteral("a"), QVariantMap{}},
                                {QStringLiteral("b"), QVariantList{1.0, inner}}});
    QTest::newRow("json null is nil") << "json:null" << QVariant::fromValue(nullptr);
    QTest::newRow("json null inside")
        << "json:{\"a\": [1, null]}"
        << QVariant(
               QVariantMap{{QStringLiteral("a"), QVariantList{1, QVariant::fromValue(nullptr)}}});
    // One above the largest int, 2147483647. JSON has no tag to ask for i8, so the number's size
    // selects it.
    QTest::newRow("json int above 32 bits is i8")
        << "json:[2147483648]" << QVariant(QVariantList{Q_INT64_C(2147483648)});
    // The spelling selects the kind here: a point or an exponent makes a double even when the
    // value is whole, so 1.0 and 1e3 are not ints.
    QTest::newRow("json integral double stays double") << "json:1.0" << QVariant(1.0);
    QTest::newRow("json exponent is double") << "json:1e3" << QVariant(1000.0);
    // With no point or exponent this is an integer, and an int has no negative zero, so the sign
    // is lost.
    QTest::newRow("json negative zero is int") << "json:-0" << QVariant(0);
    QTest::newRow("json int bounds") << "json:[2147483647,-2147483648]"
                                     << QVariant(QVariantList{2147483647, int(-2147483647 - 1)});
    QTest::newRow("json scalar string") << R"(json:"5")" << QVariant(QStringLiteral("5"));
    // Text that resembles a type mark has to come back unchanged, so any marking of kinds during
    // parsing must stay distinct from the user's own characters.
    QTest::newRow("json strings that look tagged")
        << R"(json:{"i": "i5", "s": "s"})"
        << QVariant(QVariantMap{{QStringLiteral("i"), QStringLiteral("i5")},
                                {QStringLiteral("s"), QStringLiteral("s")}});
    // In the raw string the backslashes reach the parser as written. The comma inside "1,2"
    // belongs to the string and must not split it into two elements.
    QTest::newRow("json escapes") << R"(json:["a\"b", "\u00e9", "1,2", "\\"])"
                                  << QVariant(
                                         QVariantList{QStringLiteral("a\"b"), QString(QChar(0xe9)),
                                                      QStringLiteral("1,2"), QStringLiteral("\\")});
    QTest::newRow("json empty array") << "json: [ ] " << QVariant(QVariantList{});
    // The starting list is the innermost level and the loop wraps it 99 times, which gives the 100
    // levels that nested(100) writes.
    QTest::newRow("json nested deep") << "json:" + nested(100) << QVariant([] {
        QVariant value = QVariantList{};
        for (int i = 1; i < 100; ++i)
            value = QVariantList{value};
        return value;
    }());

    QTest::newRow("guess int") << "42" << QVariant(42);
    // An untagged integer widens to i8 when 32 bits are too few, whereas the same digits after
    // "int:" are refused.
    QTest::newRow("guess int above 32 bits is i8")
        << "2147483648" << QVariant(Q_INT64_C(2147483648));
    QTest::newRow("guess int below 32 bits is i8")
        << "-2147483649" << QVariant(Q_INT64_C(-2147483649));
    QTest::newRow("guess i8 largest")
        << "9223372036854775807" << QVariant(std::numeric_limits<qlonglong>::max());
    QTest::newRow("guess negative int") << "-5" << QVariant(-5);
    QTest::newRow("guess double") << "2.5" << QVariant(2.5);
    QTest::newRow("guess double without leading digit") << "-.5" << QVariant(-0.5);
    QTest::newRow("guess double with exponent") << "1e3" << QVariant(1000.0);
    QTest::newRow("guess double trailing point") << "3." << QVariant(3.0);
    QTest::newRow("guess true") << "true" << QVariant(true);
    QTest::newRow("guess false") << "false" << QVariant(false);
    // Without a tag, text that matches no other kind falls back to a string. With one there is no
    // fallback, so "bool:True" is an error in refused_data().
    QTest::newRow("guess capitalised True is text") << "True" << QVariant(QStringLiteral("True"));
    QTest::newRow("guess text") << "hello" << QVariant(QStringLiteral("hello"));
    QTest::newRow("guess empty text") << "" << QVariant(QString());
    QTest::newRow("guess version-like text") << "1.2.3" << QVariant(QStringLiteral("1.2.3"));
    // Qt's own text-to-double conversion accepts "inf", so the spelling has to be checked apart
    // from the conversion.
    QTest::newRow("guess inf is text") << "inf" << QVariant(QStringLiteral("inf"));
    QTest::newRow("guess hex is text") << "0x10" << QVariant(QStringLiteral("0x10"));
    QTest::newRow("guess number with space is text") << " 5" << QVariant(QStringLiteral(" 5"));
    // "http" is not a known tag, so the whole argument, colon included, is the string.
    QTest::newRow("unknown prefix is text")
        << "http://example.org:80" << QVariant(QStringLiteral("http://example.org:80"));
    QTest::newRow("prefixes are case-sensitive") << "Int:5" << QVariant(QStringLiteral("Int:5"));
}

void TestArguments::accepted()
{
    QFETCH(QString, text);
    QFETCH(QVariant, value);

    const Ostrel::Cli::ParsedArgument parsed = parseArgument(text);
    QVERIFY2(parsed.isValid(), qPrintable(parsed.error));
    // The type name is part of the failure message because 5 as an int and 5 as an i8 print alike.
    QVERIFY2(sameKindAndValue(parsed.value, value),
             qPrintable(
                 QStringLiteral("got %1 %2")
                     .arg(QString::fromLatin1(parsed.value.typeName()), parsed.value.toString())));
}

void TestArguments::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // a piece of the reason given

    QTest::newRow("int above range") << "int:2147483648"
                                     << "32-bit range";
    QTest::newRow("int below range") << "int:-2147483649"
                                     << "32-bit range";
    // 400 digits overflow 64-bit integers as well, yet the reason must still be the 32-bit range
    // and not a malformed number.
    QTest::newRow("int huge") << "int:" + QString(400, QLatin1Char('9')) << "32-bit range";
    QTest::newRow("int with point") << "int:1.5"
                                    << "int: expected";
    QTest::newRow("int empty") << "int:"
                               << "int: expected";
    QTest::newRow("int with space") << "int: 5"
                                    << "int: expected";
    QTest::newRow("int hex") << "int:0x10"
                             << "int: expected";
    // The text is a well-formed number but lies beyond a double's largest value, about 1.8e308; it
    // must not arrive as infinity.
    QTest::newRow("double overflow") << "double:1e999"
                                     << "too large";
    QTest::newRow("double inf") << "double:inf"
                                << "double: expected";
    QTest::newRow("double nan") << "double:nan"
                                << "double: expected";
    QTest::newRow("double comma") << "double:1,5"
                                  << "double: expected";
    QTest::newRow("double empty") << "double:"
                                  << "double: expected";
    QTest::newRow("bool one") << "bool:1"
                              << "bool: expected";
    QTest::newRow("bool capitalised") << "bool:True"
                                      << "bool: expected";
    QTest::newRow("base64 bad character") << "base64:YW!j"
                                          << "base64:";
    // The euro sign has no Latin-1 byte, so a lossy conversion before decoding could hide it; the
    // argument has to be refused.
    QTest::newRow("base64 non-Latin-1") << QStringLiteral("base64:YW\u20acj") << "base64:";
    QTest::newRow("datetime text") << "datetime:yesterday"
                                   << "datetime:";
    QTest::newRow("datetime month 13") << "datetime:2024-13-01T00:00:00Z"
                                       << "datetime:";
    QTest::newRow("json int above 64 bits") << "json:[9223372036854775808]"
                                            << "64-bit range";
    QTest::newRow("i8 above range") << "i8:9223372036854775808"
                                    << "64-bit range";
    QTest::newRow("i8 below range") << "i8:-9223372036854775809"
                                    << "64-bit range";
    QTest::newRow("i8 with point") << "i8:1.5"
                                   << "i8: expected";
    QTest::newRow("i8 empty") << "i8:"
                              << "i8: expected";
    QTest::newRow("nil with a value") << "nil:0"
                                      << "nil: takes no value";
    QTest::newRow("datetime compact without seconds") << "datetime:20240517T08:30"
                                                      << "datetime:";
    QTest::newRow("datetime compact month 13") << "datetime:20241317T08:30:00"
                                               << "datetime:";
    QTest::newRow("json double overflow") << "json:1e999"
                                          << "json:";
    QTest::newRow("json unterminated array") << "json:[1,"
                                             << "json:";
    QTest::newRow("json unterminated string") << "json:\"abc"
                                              << "json:";
    // JSON's number grammar is stricter than the int tag's: "int:010" and "int:+7" are accepted,
    // while 01 and +1 are refused here.
    QTest::newRow("json leading zero") << "json:01"
                                       << "json: malformed number";
    QTest::newRow("json lone minus") << "json:[-]"
                                     << "json: malformed number";
    QTest::newRow("json plus sign") << "json:+1"
                                    << "json:";
    QTest::newRow("json two values") << "json:1,2"
                                     << "exactly one";
    QTest::newRow("json two values with space") << "json:1 2"
                                                << "json:";
    QTest::newRow("json empty") << "json:"
                                << "exactly one";
    QTest::newRow("json bare word") << "json:hello"
                                    << "json:";
    // Put between brackets, this text would read as [1],[2], so a parser that wraps the argument
    // in an array must notice that the wrapper was closed early.
    QTest::newRow("json closes the wrapper") << "json:1],[2"
                                             << "json:";
    // Depth 100 is accepted and 5000 is refused, so nesting has a limit somewhere between the two.
    QTest::newRow("json nested too deep") << "json:" + nested(5000) << "json:";
    // An untagged number that fits no kind is an error; it becomes neither a string nor a rounded
    // double.
    QTest::newRow("guess int above 64 bits") << "9223372036854775808"
                                             << "64-bit range";
    QTest::newRow("guess double overflow") << "1e999"
                                           << "too large";
}

void TestArguments::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    const Ostrel::Cli::ParsedArgument parsed = parseArgument(text);
    QVERIFY2(!parsed.isValid(), qPrintable(QString::fromLatin1(parsed.value.typeName())));
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
    // The reason stays on one line, and a refused argument carries no value that a caller could
    // use by mistake.
    QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
    QVERIFY(!parsed.value.isValid());
}

void TestArguments::readableOutput()
{
    const QVariantList values{
        42,
        QVariantMap{{QStringLiteral("list"),
                     QVariantList{true, 2.5, QVariantList{}, QStringLiteral("a \"q\"\n")}},
                    {QStringLiteral("empty"), QVariantMap{}},
                    {QStringLiteral("when"), QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC)},
                    {QStringLiteral("bytes"), QByteArray("abc")}},
        QVariant(),
    };
    // Each top-level value starts its own line and each level indents by two spaces. Members
    // follow the map's key order, not the order above, and empty containers close on the same
    // line. The quotes and the newline inside the string are escaped, so a string cannot break the
    // layout.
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

void TestArguments::jsonOutput()
{
    const QVariantList values{
        42,
        0.1,
        false,
        QString::fromUtf8("\xc3\xa9"),
        QByteArray("abc"),
        QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC),
        QVariantList{1, QVariantMap{{QStringLiteral("k"), QVariantList{}}}},
        QVariant(),
    };
    QCOMPARE(Ostrel::Cli::formatJson(values),
             QByteArray("[42,0.1,false,\"\xc3\xa9\",\"YWJj\",\"2024-05-17T08:30:00Z\","
                        "[1,{\"k\":[]}],null]\n"));
    // No values still make a complete JSON document, where formatReadable() gives empty text.
    QCOMPARE(Ostrel::Cli::formatJson({}), QByteArray("[]\n"));
}

QTEST_GUILESS_MAIN(TestArguments)
#include "tst_arguments.moc"
