#include "argumentfiles.h"
#include "arguments.h"

#include "variantdump.h"

#include <QDateTime>
#include <QTemporaryFile>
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

const QDateTime utc(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC);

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
    void files_data();
    void files();
    void fileSizeBound();
    void readsFile_data();
    void readsFile();
    void dateForms_data();
    void dateForms();
};

void TestArguments::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("value");

    const QVariantMap inner{{QStringLiteral("x"), QVariantList{}}};

    QTest::newRow("int") << "int:42" << QVariant(42);
    QTest::newRow("int negative") << "int:-7" << QVariant(-7);
    QTest::newRow("int plus sign") << "int:+7" << QVariant(7);
    QTest::newRow("int leading zeros, not octal") << "int:010" << QVariant(10);
    QTest::newRow("int largest") << "int:2147483647" << QVariant(2147483647);
    QTest::newRow("int smallest") << "int:-2147483648" << QVariant(int(-2147483647 - 1));
    QTest::newRow("i8") << "i8:4294967296" << QVariant(Q_INT64_C(4294967296));
    QTest::newRow("i8 small stays i8") << "i8:5" << QVariant(Q_INT64_C(5));
    QTest::newRow("i8 smallest") << "i8:-9223372036854775808"
                                 << QVariant(std::numeric_limits<qlonglong>::min());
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
    QTest::newRow("string of a prefix") << "string:int:5" << QVariant(QStringLiteral("int:5"));
    QTest::newRow("base64") << "base64:YWJj" << QVariant(QByteArray("abc"));
    QTest::newRow("base64 padded") << "base64:YQ==" << QVariant(QByteArray("a"));
    QTest::newRow("base64 empty") << "base64:" << QVariant(QByteArray());
    QTest::newRow("datetime utc") << "datetime:2024-05-17T08:30:00Z" << QVariant(utc);
    QTest::newRow("datetime offset")
        << "datetime:2024-05-17T10:30:00+02:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(10, 30), Qt::OffsetFromUTC, 7200));
    QTest::newRow("datetime compact")
        << "datetime:20240517T08:30:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::LocalTime));
    QTest::newRow("datetime local")
        << "datetime:2024-05-17T08:30:00"
        << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::LocalTime));

    QTest::newRow("json array of scalars")
        << R"(json:[1, 2.5, "x", true, false])"
        << QVariant(QVariantList{1, 2.5, QStringLiteral("x"), true, false});
    QTest::newRow("json object, nested")
        << R"(json:{"b": [1.0, {"x": []}], "a": {}})"
        << QVariant(QVariantMap{{QStringLiteral("a"), QVariantMap{}},
                                {QStringLiteral("b"), QVariantList{1.0, inner}}});
    QTest::newRow("json null is nil") << "json:null" << QVariant::fromValue(nullptr);
    QTest::newRow("json null inside")
        << "json:{\"a\": [1, null]}"
        << QVariant(
               QVariantMap{{QStringLiteral("a"), QVariantList{1, QVariant::fromValue(nullptr)}}});
    QTest::newRow("json int above 32 bits is i8")
        << "json:[2147483648]" << QVariant(QVariantList{Q_INT64_C(2147483648)});
    QTest::newRow("json integral double stays double") << "json:1.0" << QVariant(1.0);
    QTest::newRow("json exponent is double") << "json:1e3" << QVariant(1000.0);
    QTest::newRow("json negative zero is int") << "json:-0" << QVariant(0);
    QTest::newRow("json int bounds") << "json:[2147483647,-2147483648]"
                                     << QVariant(QVariantList{2147483647, int(-2147483647 - 1)});
    QTest::newRow("json scalar string") << R"(json:"5")" << QVariant(QStringLiteral("5"));
    QTest::newRow("json strings that look tagged")
        << R"(json:{"i": "i5", "s": "s"})"
        << QVariant(QVariantMap{{QStringLiteral("i"), QStringLiteral("i5")},
                                {QStringLiteral("s"), QStringLiteral("s")}});
    QTest::newRow("json escapes") << R"(json:["a\"b", "\u00e9", "1,2", "\\"])"
                                  << QVariant(
                                         QVariantList{QStringLiteral("a\"b"), QString(QChar(0xe9)),
                                                      QStringLiteral("1,2"), QStringLiteral("\\")});
    QTest::newRow("json empty array") << "json: [ ] " << QVariant(QVariantList{});
    QTest::newRow("json nested deep") << "json:" + nested(100) << QVariant([] {
        QVariant value = QVariantList{};
        for (int i = 1; i < 100; ++i)
            value = QVariantList{value};
        return value;
    }());

    QTest::newRow("guess int") << "42" << QVariant(42);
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
    QTest::newRow("guess capitalised True is text") << "True" << QVariant(QStringLiteral("True"));
    QTest::newRow("guess text") << "hello" << QVariant(QStringLiteral("hello"));
    QTest::newRow("guess empty text") << "" << QVariant(QString());
    QTest::newRow("guess version-like text") << "1.2.3" << QVariant(QStringLiteral("1.2.3"));
    QTest::newRow("guess inf is text") << "inf" << QVariant(QStringLiteral("inf"));
    QTest::newRow("guess hex is text") << "0x10" << QVariant(QStringLiteral("0x10"));
    QTest::newRow("guess number with space is text") << " 5" << QVariant(QStringLiteral(" 5"));
    QTest::newRow("json typed i8") << R"(json:{"$i8": "5"})" << QVariant(Q_INT64_C(5));
    QTest::newRow("json typed i8 as a number") << R"(json:{"$i8": 5})" << QVariant(Q_INT64_C(5));
    QTest::newRow("json typed double") << R"(json:[{"$double": 1}])" << QVariant(QVariantList{1.0});
    QTest::newRow("json typed double written with a point")
        << R"(json:{"$double": 2.5})" << QVariant(2.5);
    QTest::newRow("json typed base64")
        << R"(json:{"$base64": "AAEC"})" << QVariant(QByteArray("\x00\x01\x02", 3));
    QTest::newRow("json typed datetime, deep")
        << R"(json:[["create_date", ">", {"$datetime": "2024-05-17T08:30:00Z"}]])"
        << QVariant(
               QVariantList{QVariantList{QStringLiteral("create_date"), QStringLiteral(">"), utc}});
    QTest::newRow("json typed struct")
        << R"(json:{"$struct": {"$i8": "x"}})"
        << QVariant(QVariantMap{{QStringLiteral("$i8"), QStringLiteral("x")}});
    QTest::newRow("json typed struct, members still typed")
        << R"(json:{"$struct": {"a": {"$i8": "1"}}})"
        << QVariant(QVariantMap{{QStringLiteral("a"), Q_INT64_C(1)}});
    QTest::newRow("json other dollar key is a struct")
        << R"(json:{"$int": 5})" << QVariant(QVariantMap{{QStringLiteral("$int"), 5}});
    QTest::newRow("json typed key among others is a struct")
        << R"(json:{"$i8": "5", "b": 1})"
        << QVariant(
               QVariantMap{{QStringLiteral("$i8"), QStringLiteral("5")}, {QStringLiteral("b"), 1}});
    QTest::newRow("json typed key without dollar is a struct")
        << R"(json:{"i8": "5"})"
        << QVariant(QVariantMap{{QStringLiteral("i8"), QStringLiteral("5")}});
    QTest::newRow("string @@ is a leading @")
        << "string:@@home" << QVariant(QStringLiteral("@home"));
    QTest::newRow("string @@ alone") << "string:@@" << QVariant(QStringLiteral("@"));
    QTest::newRow("string @ later is text") << "string:a@b" << QVariant(QStringLiteral("a@b"));
    QTest::newRow("bare @FILE is text")
        << "@/etc/passwd" << QVariant(QStringLiteral("@/etc/passwd"));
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
    QTest::newRow("int huge") << "int:" + QString(400, QLatin1Char('9')) << "32-bit range";
    QTest::newRow("int with point") << "int:1.5"
                                    << "int: expected";
    QTest::newRow("int empty") << "int:"
                               << "int: expected";
    QTest::newRow("int with space") << "int: 5"
                                    << "int: expected";
    QTest::newRow("int hex") << "int:0x10"
                             << "int: expected";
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
    QTest::newRow("json closes the wrapper") << "json:1],[2"
                                             << "json:";
    QTest::newRow("json nested too deep") << "json:" + nested(5000) << "json:";
    QTest::newRow("guess int above 64 bits") << "9223372036854775808"
                                             << "64-bit range";
    QTest::newRow("json typed i8 not an integer") << R"(json:{"$i8": "1.5"})"
                                                  << "i8: expected";
    QTest::newRow("json typed i8 beyond 64 bits") << R"(json:{"$i8": "9223372036854775808"})"
                                                  << "64-bit range";
    QTest::newRow("json typed i8 a double") << R"(json:{"$i8": 1.5})"
                                            << "json: $i8 takes";
    QTest::newRow("json typed double a string") << R"(json:{"$double": "1"})"
                                                << "json: $double takes";
    QTest::newRow("json typed base64 not Base64") << R"(json:{"$base64": "!"})"
                                                  << "base64:";
    QTest::newRow("json typed base64 a number") << R"(json:{"$base64": 1})"
                                                << "json: $base64 takes";
    QTest::newRow("json typed datetime a number") << R"(json:{"$datetime": 5})"
                                                  << "json: $datetime takes";
    QTest::newRow("json typed datetime not a date") << R"(json:[{"$datetime": "soon"}])"
                                                    << "datetime:";
    QTest::newRow("json typed struct an array") << R"(json:{"$struct": []})"
                                                << "json: $struct takes";
    QTest::newRow("json @@ is the text @") << "json:@@"
                                           << "json:";
    QTest::newRow("base64 @@ is the text @") << "base64:@@"
                                             << "base64:";
    QTest::newRow("string @ without a file") << "string:@"
                                             << "string:@ without a file name";
    QTest::newRow("json missing file") << "json:@/nonexistent/args.json"
                                       << "cannot read /nonexistent/args.json: ";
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

// What string:@, base64:@ and json:@ make of a file's contents.
void TestArguments::files_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVariant>("value"); // invalid when refused
    QTest::addColumn<QString>("reason");

    const QString notText = QStringLiteral(
        " is not UTF-8 text without NUL characters; send it as bytes with base64:@");
    QTest::newRow("string text, line end kept")
        << "string:" << QByteArray("hello\n") << QVariant(QStringLiteral("hello\n")) << QString();
    QTest::newRow("string UTF-8") << "string:"
                                  << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                "e")
                                  << QVariant(QStringLiteral("Gr\u00fc\u00dfe")) << QString();
    QTest::newRow("string empty") << "string:" << QByteArray() << QVariant(QString()) << QString();
    QTest::newRow("string of an @")
        << "string:" << QByteArray("@x") << QVariant(QStringLiteral("@x")) << QString();
    QTest::newRow("string not UTF-8") << "string:" << QByteArray("a\xff") << QVariant() << notText;
    QTest::newRow("string overlong UTF-8")
        << "string:" << QByteArray("\xc0\xaf") << QVariant() << notText;
    QTest::newRow("string UTF-8 of a surrogate")
        << "string:" << QByteArray("\xed\xa0\x80") << QVariant() << notText;
    QTest::newRow("string NUL") << "string:" << QByteArray("a\0b", 3) << QVariant() << notText;
    QTest::newRow("base64 raw bytes") << "base64:" << QByteArray("\x00\xff\n", 3)
                                      << QVariant(QByteArray("\x00\xff\n", 3)) << QString();
    QTest::newRow("base64 empty") << "base64:" << QByteArray() << QVariant(QByteArray())
                                  << QString();
    QTest::newRow("json document")
        << "json:" << QByteArray("[1, {\"$i8\": \"5\"},\n \"\xc3\xa9\"]\n")
        << QVariant(QVariantList{1, Q_INT64_C(5), QString(QChar(0xe9))}) << QString();
    QTest::newRow("json malformed")
        << "json:" << QByteArray("[1,") << QVariant() << QStringLiteral("json: ");
    QTest::newRow("json not UTF-8")
        << "json:" << QByteArray("\"\xff\"") << QVariant() << QStringLiteral(" is not UTF-8 text");
}

void TestArguments::files()
{
    QFETCH(QString, prefix);
    QFETCH(QByteArray, content);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    const Ostrel::Cli::ParsedArgument parsed
        = parseArgument(prefix + QLatin1Char('@') + file.fileName());
    QCOMPARE(parsed.readStdin, false);
    if (!value.isValid()) {
        QVERIFY(!parsed.isValid());
        QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
        if (reason.startsWith(QLatin1Char(' ')))
            QVERIFY2(parsed.error.contains(file.fileName() + reason), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.isValid(), qPrintable(parsed.error));
    QCOMPARE(variantDump(parsed.value), variantDump(value));
}

void TestArguments::fileSizeBound()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    QVERIFY(file.resize(Ostrel::Cli::MaxArgumentFileSize));
    const QString arg = QStringLiteral("base64:@") + file.fileName();
    const Ostrel::Cli::ParsedArgument largest = parseArgument(arg);
    QVERIFY2(largest.isValid(), qPrintable(largest.error));
    QCOMPARE(largest.value.toByteArray().size(), int(Ostrel::Cli::MaxArgumentFileSize));

    QVERIFY(file.resize(Ostrel::Cli::MaxArgumentFileSize + 1));
    const Ostrel::Cli::ParsedArgument tooLarge = parseArgument(arg);
    QCOMPARE(tooLarge.error,
             file.fileName()
                 + QStringLiteral(" is larger than 64 MiB, the most that one ARG may read"));
}

void TestArguments::readsFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");

    QTest::newRow("string file") << "string:@x" << true;
    QTest::newRow("base64 without a name") << "base64:@" << true;
    QTest::newRow("json stdin") << "json:@-" << true;
    QTest::newRow("string @@") << "string:@@x" << false;
    QTest::newRow("bare @") << "@x" << false;
    QTest::newRow("int @") << "int:@x" << false;
    QTest::newRow("datetime @") << "datetime:@x" << false;
    QTest::newRow("json text") << "json:\"@x\"" << false;
}

void TestArguments::readsFile()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);

    QCOMPARE(Ostrel::Cli::readsFile(text), reads);
}

// The form a call sends its date-times in, or why it cannot send them as typed.
void TestArguments::dateForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("compactOption");
    QTest::addColumn<bool>("compactSent");
    QTest::addColumn<QString>("error");

    const QString compact = QStringLiteral("datetime:20240517T08:30:00");
    const QString extended = QStringLiteral("datetime:2024-05-17T08:30:00Z");
    const QString jsonCompact = QStringLiteral(R"(json:[{"$datetime": "20240517T08:30:00"}])");
    const QString mixed = QStringLiteral(
        "date-times typed in both forms, compact (20240517T08:30:00) in ARG %1 and extended "
        "(2024-05-17T08:30:00) in ARG %2; type all of them in one form, or give "
        "--compact-dates to send all compact");

    QTest::newRow("no date-time") << QStringList{QStringLiteral("1")} << false << false
                                  << QString();
    QTest::newRow("no date-time, option") << QStringList{} << true << true << QString();
    QTest::newRow("extended") << QStringList{extended, extended} << false << false << QString();
    QTest::newRow("compact") << QStringList{compact, QStringLiteral("x"), compact} << false << true
                             << QString();
    QTest::newRow("compact inside json") << QStringList{jsonCompact} << false << true << QString();
    QTest::newRow("extended, option") << QStringList{extended} << true << true << QString();
    QTest::newRow("mixed") << QStringList{QStringLiteral("1"), compact, extended, compact} << false
                           << false << mixed.arg(2).arg(3);
    QTest::newRow("mixed, extended first")
        << QStringList{extended, jsonCompact} << false << false << mixed.arg(2).arg(1);
    QTest::newRow("mixed inside one json")
        << QStringList{QStringLiteral(R"(json:{"a": {"$datetime": "2024-05-17T08:30:00"},)"
                                      R"( "b": {"$datetime": "20240517T08:30:00"}})")}
        << false << false << mixed.arg(1).arg(1);
    QTest::newRow("mixed, option") << QStringList{compact, extended} << true << true << QString();
    QTest::newRow("bad ARG named by number")
        << QStringList{compact, QStringLiteral("int:x")} << false << false
        << QStringLiteral("ARG 2: int: expected a decimal integer");
}

void TestArguments::dateForms()
{
    QFETCH(QStringList, args);
    QFETCH(bool, compactOption);
    QFETCH(bool, compactSent);
    QFETCH(QString, error);

    const Ostrel::Cli::ParsedArguments parsed = Ostrel::Cli::parseArguments(args, compactOption);
    QCOMPARE(parsed.error, error);
    QCOMPARE(parsed.values.size(), error.isEmpty() ? args.size() : 0);
    if (error.isEmpty())
        QCOMPARE(parsed.compactDates, compactSent);
}

QTEST_GUILESS_MAIN(TestArguments)
#include "tst_arguments.moc"
