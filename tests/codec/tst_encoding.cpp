/*
 * Checks the encoder byte for byte: marshal() writes one value, composeCall() a whole call
 * document, and the tables hold the exact text expected from each. A value that cannot be sent
 * makes either of them return an empty QByteArray, and composeCall() can also report the type and
 * place of the first such value through an Unsendable. LogCapture objects are set up before the
 * calls they watch, because whether a warning is logged is part of what is tested. initTestCase()
 * sets the numeric locale before the other slots run, so the same expectations apply under each
 * locale. The last test gives a composed call to Python's XML-RPC parser, as a check that does not
 * rest on expectations written here.
 */
#include "encoder_p.h"
#include "logcapture.h"
#include "pythonscript.h"
#include "qtcompat_p.h"
#include "qtversion.h"

#include <QBitArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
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

// Stands for an application's own type: a QVariant can hold it, but the encoder has no form for
// it. It is used in refused_data().
struct Opaque
{
    int x = 0;
};

// The payload goes in as it is. Rows therefore spell out themselves how a CDATA end or a CR is
// written, and the helper cannot hide an escaping mistake.
QByteArray stringMarkup(const QByteArray &payload)
{
    return "<value><string><![CDATA[" + payload + "]]></string></value>\r\n";
}

// The text before the payload is 15 bytes long and the text after it 19, CR LF included.
// doublesAsQtWritesThem() cuts the number out by these lengths, so both places have to change
// together.
QByteArray doubleMarkup(const QByteArray &payload)
{
    return "<value><double>" + payload + "</double></value>\r\n";
}

QByteArray dateTimeMarkup(const QByteArray &payload)
{
    return "<value><dateTime.iso8601>" + payload + "</dateTime.iso8601></value>\r\n";
}

// A call without arguments has no params element at all. The name has to be passed already
// escaped.
QByteArray emptyCallFor(const QByteArray &name)
{
    return "<?xml version=\"1.0\" ?>\r\n<methodCall>\r\n<methodName>" + name
        + "</methodName>\r\n</methodCall>\r\n";
}

} // namespace

// QVariant::fromValue() needs this declaration, and the macro has to stand outside any namespace.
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
    void firstUnsendableValue_data();
    void firstUnsendableValue();
    void everyUnknownKindWarned();

    void compactDateTimes_data();
    void compactDateTimes();
    void plainStrings_data();
    void plainStrings();

    void pythonReadsTheCall();
};

// Qt Test calls this slot before the others. With the variable unset the run keeps the default
// locale, and with it set the whole run uses the named one.
void tst_Encoding::initTestCase()
{
    const QByteArray locale = qgetenv("OSTREL_TEST_LOCALE");
    if (locale.isEmpty())
        return;
    // setlocale() returns null for a locale the system does not have and leaves the old one in
    // place. Skipping here skips the whole run, which would otherwise pass without having tested
    // the other locale.
    if (!std::setlocale(LC_NUMERIC, locale.constData()))
        QSKIP(QByteArray("The locale " + locale + " is not installed").constData());
    // QLocale does not follow later calls of setlocale(), so Qt's default has to be set
    // separately.
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    // Make sure the run shows something: the C library now writes a decimal comma.
    char text[8];
    // Both ways of formatting have to give "3,5" now. If either still wrote a point, the encoding
    // tests would pass without showing that the encoder ignores the locale.
    std::snprintf(text, sizeof text, "%g", 3.5);
    QCOMPARE(QByteArray(text), QByteArray("3,5"));
    QCOMPARE(QLocale().toString(3.5), QStringLiteral("3,5"));
}

void tst_Encoding::workedExample()
{
    QFile fixture(QStringLiteral(OSTREL_TEST_DATA_DIR "/codec/data/worked_example.xml"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();
    // Size and line ends are checked first, to tell a damaged fixture from a wrong encoder. If its
    // 46 CR LF pairs had been turned into LF, the file would have 952 bytes and fail here.
    QCOMPARE(expected.size(), 998);
    QCOMPARE(expected.count("\r\n"), 46);

    // Inserted as b, a on purpose: QVariantMap sorts by key, so a is the first member in the
    // document.
    QVariantMap map;
    map.insert(QStringLiteral("b"), false);
    map.insert(QStringLiteral("a"), 1.25);
    // The string list and the variant list are separate kinds with different line breaks in their
    // markup, so the example has one of each.
    const QList<QVariant> args{
        QStringLiteral("a & b < c"),
        -42,
        3.5,
        true,
        QByteArray("abc"),
        QDateTime(QDate(2024, 5, 17), QTime(8, 30), Qt::UTC),
        QStringList{QStringLiteral("x"), QStringLiteral("y")},
        QVariantList{7, QStringLiteral("z")},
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
    // Method names are written as escaped text and not as CDATA, so '<', '&' and '>' become entity
    // references.
    QTest::newRow("markup in name")
        << QStringLiteral("a<b&c>d") << emptyCallFor("a&lt;b&amp;c&gt;d");
    QTest::newRow("non-ASCII name as UTF-8")
        << QStringLiteral("caf\u00e9.\u2603") << emptyCallFor("caf\xc3\xa9.\xe2\x98\x83");
    // An XML reader turns a literal CR into LF, so a CR reaches the other side only as a
    // reference.
    QTest::newRow("CR in name as reference") << QStringLiteral("a\rb") << emptyCallFor("a&#13;b");
}

void tst_Encoding::emptyCall()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, expected);

    const QByteArray document = composeCall(method, {});
    QCOMPARE(document, expected);
    // The length is a second check that does not depend on emptyCallFor(): 24 bytes for the
    // declaration line, 14 for the opening tag line, 36 for the name line and 15 for the closing
    // one.
    if (method == QLatin1String("demo.echo"))
        QCOMPARE(document.size(), 89);
}

// Each row pairs a value with the bytes that marshal() has to return for it under the default
// options.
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
    // Size alone does not decide on the exponent form: 1e6 is written with an exponent, while
    // 1234567 above and the larger 2^40 below are written out.
    QTest::newRow("double 1e6") << QVariant(1e6) << doubleMarkup("1e+06");
    QTest::newRow("double -1.5e-300") << QVariant(-1.5e-300) << doubleMarkup("-1.5e-300");
    QTest::newRow("double 0.3") << QVariant(0.3) << doubleMarkup("0.3");
    QTest::newRow("double -807.379") << QVariant(-807.379) << doubleMarkup("-807.379");
    QTest::newRow("double 123456.789012")
        << QVariant(123456.789012) << doubleMarkup("123456.789012");
    // The neighbour of 0.1 needs 17 significant digits to be told apart from it, so cutting the
    // text at 15 or 16 digits would send a different number.
    QTest::newRow("double next after 0.1")
        << QVariant(std::nextafter(0.1, 1.0)) << doubleMarkup("0.10000000000000002");
    QTest::newRow("double 2^40") << QVariant(1099511627776.0) << doubleMarkup("1099511627776");
    QTest::newRow("double 1e-15") << QVariant(1e-15) << doubleMarkup("1e-15");
    QTest::newRow("double 1.5e-10") << QVariant(1.5e-10) << doubleMarkup("1.5e-10");

    QTest::newRow("string") << QVariant(QStringLiteral("abc")) << stringMarkup("abc");
    QTest::newRow("tab and LF kept")
        << QVariant(QStringLiteral("\ta\nb")) << stringMarkup("\ta\nb");
    // References are not recognised inside CDATA. The section is closed, the CR written as &#13;
    // outside it, and a new section opened, so the text costs 17 bytes for that one character. LF
    // stays as it is.
    QTest::newRow("CR as reference")
        << QVariant(QStringLiteral("a\r\nb")) << stringMarkup("a]]>&#13;<![CDATA[\nb");
    // The CR stands between "]]" and ">", so the text has no CDATA end to split. The closing mark
    // written for the CR comes right after the two brackets, which gives four in a row.
    QTest::newRow("CR next to CDATA end") << QVariant(QStringLiteral("]]\r>\r"))
                                          << stringMarkup("]]]]>&#13;<![CDATA[>]]>&#13;<![CDATA[");
    QTest::newRow("CR beside non-ASCII")
        << QVariant(QStringLiteral("\u00e9\r")) << stringMarkup("\xc3\xa9]]>&#13;<![CDATA[");
    // U+FFFD is the last character before the excluded U+FFFE, and U+10FFFF is the last one
    // Unicode has. Both have to pass.
    QTest::newRow("largest characters") << QVariant(QStringLiteral("\ufffd\U0010FFFF"))
                                        << stringMarkup("\xef\xbf\xbd\xf4\x8f\xbf\xbf");
    QTest::newRow("empty string") << QVariant(QLatin1String("")) << stringMarkup("");
    // A null string is sent as an empty one and not as nil.
    QTest::newRow("null string") << QVariant(QString()) << stringMarkup("");
    QTest::newRow("markup characters unescaped")
        << QVariant(QStringLiteral("a & b < c > d")) << stringMarkup("a & b < c > d");
    // "]]>" would end the section early. The first section ends after the two brackets and the
    // next one starts with ">", so a reader joins them to the original text.
    QTest::newRow("CDATA end split")
        << QVariant(QStringLiteral("x]]>y")) << stringMarkup("x]]]]><![CDATA[>y");
    // Ends that follow each other directly are split one by one. Nothing may be lost when the
    // search goes on right behind a split.
    QTest::newRow("CDATA end twice")
        << QVariant(QStringLiteral("]]>]]>")) << stringMarkup("]]]]><![CDATA[>]]]]><![CDATA[>");
    // With a space in between, the brackets and ">" do not form a CDATA end and must not be split.
    QTest::newRow("brackets without end")
        << QVariant(QStringLiteral("]] ]>")) << stringMarkup("]] ]>");
    QTest::newRow("non-ASCII as UTF-8")
        << QVariant(QStringLiteral("Gr\u00fc\u00dfe \u2603 \U0001F600 <&>"))
        << stringMarkup("Gr\xc3\xbc\xc3\x9f"
                        "e \xe2\x98\x83 \xf0\x9f\x98\x80 <&>");

    // Text is read four units at a time where it is printable ASCII: what needs writing
    // otherwise, at each of the four places.
    QTest::newRow("CDATA end first")
        << QVariant(QStringLiteral("]]>abcde")) << stringMarkup("]]]]><![CDATA[>abcde");
    QTest::newRow("CDATA end second")
        << QVariant(QStringLiteral("a]]>bcde")) << stringMarkup("a]]]]><![CDATA[>bcde");
    QTest::newRow("CDATA end third")
        << QVariant(QStringLiteral("ab]]>cde")) << stringMarkup("ab]]]]><![CDATA[>cde");
    // The groups of four are "abc]" and "]>de", so the CDATA end runs across their border and
    // cannot be found by looking at one group alone.
    QTest::newRow("CDATA end fourth")
        << QVariant(QStringLiteral("abc]]>de")) << stringMarkup("abc]]]]><![CDATA[>de");
    QTest::newRow("non-ASCII fourth") << QVariant(QStringLiteral("abc\u00e9defg"))
                                      << stringMarkup("abc\xc3\xa9"
                                                      "defg");
    // DEL is outside printable ASCII, but XML 1.0 allows it, so it is written as it is and not
    // refused.
    QTest::newRow("DEL and space around words")
        << QVariant(QStringLiteral(" ab\u007f~xyz")) << stringMarkup(" ab\x7f~xyz");
    QTest::newRow("tab fourth") << QVariant(QStringLiteral("abc\tdefg"))
                                << stringMarkup("abc\tdefg");

    // Texts longer than a small document's first room, with what they need written
    // otherwise throughout and at their ends.
    const QString longAscii(600, QLatin1Char('a'));
    QTest::newRow("long text, CDATA end last")
        << QVariant(longAscii + QLatin1String("]]>"))
        << stringMarkup(longAscii.toLatin1() + "]]]]><![CDATA[>");
    QTest::newRow("long text, character outside the BMP last")
        << QVariant(longAscii + QStringLiteral("\U0001F600"))
        << stringMarkup(longAscii.toLatin1() + "\xf0\x9f\x98\x80");
    // The output is far longer than the input: 100 characters become 1700 bytes, so room reckoned
    // from the text's length alone would not be enough.
    QTest::newRow("many CRs") << QVariant(QString(100, QLatin1Char('\r')))
                              << stringMarkup(QByteArray("]]>&#13;<![CDATA[").repeated(100));
    // Mixes characters of two, three and four bytes and one of a single byte at the end: 901
    // UTF-16 units become 2101 bytes of UTF-8.
    const QString longNonAscii = QString(400, QChar(0xe9)) + QString(300, QChar(0x20ac))
        + QStringLiteral("\U0001F600").repeated(100) + QChar(0x7f);
    QTest::newRow("long non-ASCII text")
        << QVariant(longNonAscii) << stringMarkup(longNonAscii.toUtf8());

    // A string list has no CR LF after its data tag or after its end tag, unlike the variant list
    // further down. The entries keep their own line ends.
    QTest::newRow("string list") << QVariant(
        QStringList{QStringLiteral("x"), QStringLiteral("\u00e9]]>")})
                                 << QByteArray("<value><array><data>" + stringMarkup("x")
                                               + stringMarkup("\xc3\xa9]]]]><![CDATA[>")
                                               + "</data></array></value>");
    QTest::newRow("empty string list")
        << QVariant(QStringList()) << QByteArray("<value><array><data></data></array></value>");

    QTest::newRow("bytes") << QVariant(QByteArray("abc"))
                           << QByteArray("<value><base64>YWJj</base64></value>\r\n");
    // The length is given because the first byte is zero and would end a C string.
    QTest::newRow("binary bytes padded") << QVariant(QByteArray("\x00\xff", 2))
                                         << QByteArray("<value><base64>AP8=</base64></value>\r\n");
    // 100 bytes give 136 base64 characters, more than the 76 at which MIME breaks its lines. The
    // encoder has to leave them on one line.
    QTest::newRow("long bytes, no line breaks")
        << QVariant(QByteArray(100, 'x'))
        << QByteArray("<value><base64>" + QByteArray(100, 'x').toBase64()
                      + "</base64></value>\r\n");
    QTest::newRow("one byte padded twice")
        << QVariant(QByteArray("a")) << QByteArray("<value><base64>YQ==</base64></value>\r\n");
    // Runs through the 256 byte values, so each of them has to reach the base64 encoder unchanged,
    // zero bytes and those above 0x7F included.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    QTest::newRow("every byte value")
        << QVariant(everyByte)
        << QByteArray("<value><base64>" + everyByte.toBase64() + "</base64></value>\r\n");
    // A null byte array is sent as an empty base64 element and is not refused.
    QTest::newRow("empty bytes") << QVariant(QByteArray())
                                 << QByteArray("<value><base64></base64></value>\r\n");

    const QDate date(2024, 5, 17);
    // The 999 milliseconds are cut off and not rounded, so the time stays 08:30:00. The Z marks
    // UTC.
    QTest::newRow("UTC date-time") << QVariant(QDateTime(date, QTime(8, 30, 0, 999), Qt::UTC))
                                   << dateTimeMarkup("2024-05-17T08:30:00Z");
    // Local time is written without a suffix, so the text does not depend on the time zone of the
    // machine.
    QTest::newRow("local date-time") << QVariant(QDateTime(date, QTime(8, 30), Qt::LocalTime))
                                     << dateTimeMarkup("2024-05-17T08:30:00");
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(date, QTime(8, 30), Qt::OffsetFromUTC, 2 * 3600))
        << dateTimeMarkup("2024-05-17T08:30:00+02:00");
    // A time zone is written as its offset, in the same form as a fixed offset from UTC.
    QTest::newRow("zoned date-time")
        << QVariant(QDateTime(date, QTime(8, 30), QTimeZone(-5 * 3600)))
        << dateTimeMarkup("2024-05-17T08:30:00-05:00");
    // The year is padded to four digits.
    QTest::newRow("date-time in year 1")
        << QVariant(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC))
        << dateTimeMarkup("0001-01-01T00:00:00Z");

    // The integer kinds Qt hands out (databases, JSON, sizes): int while they fit.
    const auto intMarkup = [](const QByteArray &text) {
        return QByteArray("<value><int>" + text + "</int></value>\r\n");
    };
    const auto i8Markup = [](const QByteArray &text) {
        return QByteArray("<value><i8>" + text + "</i8></value>\r\n");
    };
    QTest::newRow("qlonglong small") << QVariant(Q_INT64_C(5)) << intMarkup("5");
    // The value decides on the element, not the type it is held in. The smallest int held in a
    // qlonglong is still an int, and one less becomes an i8.
    QTest::newRow("qlonglong int min")
        << QVariant(qlonglong(std::numeric_limits<int>::min())) << intMarkup("-2147483648");
    QTest::newRow("qlonglong below int")
        << QVariant(qlonglong(std::numeric_limits<int>::min()) - 1) << i8Markup("-2147483649");
    QTest::newRow("qlonglong 2^32") << QVariant(Q_INT64_C(4294967296)) << i8Markup("4294967296");
    QTest::newRow("qlonglong min")
        << QVariant(std::numeric_limits<qlonglong>::min()) << i8Markup("-9223372036854775808");
    QTest::newRow("qulonglong small") << QVariant(Q_UINT64_C(7)) << intMarkup("7");
    // 2^63 - 1 is the most that i8 can carry. One more is refused; see "qulonglong above
    // qlonglong" in refused_data().
    QTest::newRow("qulonglong largest sendable")
        << QVariant(qulonglong(std::numeric_limits<qlonglong>::max()))
        << i8Markup("9223372036854775807");
    // The border for unsigned values is the signed int's too: 2147483647 is an int and 2147483648
    // an i8, although both fit a uint.
    QTest::newRow("uint int max") << QVariant(2147483647u) << intMarkup("2147483647");
    QTest::newRow("uint above int") << QVariant(2147483648u) << i8Markup("2147483648");
    // These types go through fromValue(), which keeps the exact C++ type in the variant, so the
    // encoder has to know each of them.
    QTest::newRow("long") << QVariant::fromValue(-3L) << intMarkup("-3");
    QTest::newRow("ulong") << QVariant::fromValue(3UL) << intMarkup("3");
    QTest::newRow("short") << QVariant::fromValue(short(-32768)) << intMarkup("-32768");
    QTest::newRow("ushort") << QVariant::fromValue(ushort(65535)) << intMarkup("65535");
    // A char is a number here and is written as 65, not as the letter A.
    QTest::newRow("char") << QVariant::fromValue(char(65)) << intMarkup("65");
    QTest::newRow("signed char") << QVariant::fromValue<signed char>(-128) << intMarkup("-128");
    QTest::newRow("uchar") << QVariant::fromValue<uchar>(255) << intMarkup("255");

    // The shortest text that reads back as the same float, not as the same double.
    QTest::newRow("float 0.1") << QVariant(0.1f) << doubleMarkup("0.1");
    QTest::newRow("float 1.5") << QVariant(1.5f) << doubleMarkup("1.5");
    QTest::newRow("float 1e10") << QVariant(1e10f) << doubleMarkup("1e+10");
    // Widened to double first, this float would be written with more digits, as
    // 3.4028234663852886e+38.
    QTest::newRow("float largest")
        << QVariant(std::numeric_limits<float>::max()) << doubleMarkup("3.4028235e+38");

    // A nullptr stands for nil. An invalid QVariant does not, and is refused.
    QTest::newRow("nil") << QVariant::fromValue(nullptr) << QByteArray("<value><nil/></value>\r\n");
    // A JSON value is encoded as what it holds: a string gives a string element, and JSON null
    // gives nil.
    QTest::newRow("JSON value") << QVariant(QJsonValue(QStringLiteral("j"))) << stringMarkup("j");
    QTest::newRow("JSON null") << QVariant(QJsonValue(QJsonValue::Null))
                               << QByteArray("<value><nil/></value>\r\n");
    // The whole JSON number 1 becomes an int, while the 2.5 in the next row becomes a double.
    QTest::newRow("JSON array") << QVariant(QJsonArray{1, true})
                                << QByteArray("<value><array><data>\r\n" + intMarkup("1")
                                              + "<value><boolean>1</boolean></value>\r\n"
                                                "</data></array></value>\r\n");
    QTest::newRow("JSON object") << QVariant(QJsonObject{{QStringLiteral("k"), 2.5}})
                                 << QByteArray("<value><struct>\r\n<member>\r\n<name>k</name>\r\n"
                                               + doubleMarkup("2.5")
                                               + "</member>\r\n</struct></value>\r\n");

    QTest::newRow("list") << QVariant(QVariantList{7, QStringLiteral("z")})
                          << QByteArray("<value><array><data>\r\n<value><int>7</int></value>\r\n"
                                        + stringMarkup("z") + "</data></array></value>\r\n");
    // An empty variant list keeps the CR LF after its data tag, so it differs from the empty
    // string list above by two bytes.
    QTest::newRow("empty list") << QVariant(
        QVariantList()) << QByteArray("<value><array><data>\r\n</data></array></value>\r\n");
    QTest::newRow("empty map") << QVariant(QVariantMap())
                               << QByteArray("<value><struct>\r\n</struct></value>\r\n");

    // Inserted out of order. Comparison by code unit puts B (0x42) before a (0x61) and b (0x62),
    // where an alphabetical order that ignores case would not.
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

    // The iteration order of a QVariantHash is not defined, so the encoder has to sort the keys
    // for its output to be repeatable. Five keys make it unlikely that the hash yields them in
    // order by chance.
    QVariantHash hash;
    for (const char *key : {"b", "B", "a", "c", "d"})
        hash.insert(QString::fromLatin1(key), QString::fromLatin1(key));
    QVariantMap sameAsMap;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        sameAsMap.insert(it.key(), it.value());
    // Here the expected text comes from marshal() itself, applied to a map with the same entries.
    // The form of a struct is covered by the rows with literal markup.
    QTest::newRow("hash as a map, in key order") << QVariant(hash) << marshal(sameAsMap);

    // Names are escaped text, not CDATA. A bare "]]>" is not allowed in text either, so its ">"
    // has to become &gt;.
    QVariantMap names;
    names.insert(QStringLiteral("a<b&c"), true);
    names.insert(QStringLiteral("c\rr"), true);
    names.insert(QStringLiteral("\u00fc]]>"), false);
    QTest::newRow("member names escaped, UTF-8")
        << QVariant(names)
        << QByteArray("<value><struct>\r\n"
                      "<member>\r\n<name>a&lt;b&amp;c</name>\r\n"
                      "<value><boolean>1</boolean></value>\r\n</member>\r\n"
                      "<member>\r\n<name>c&#13;r</name>\r\n"
                      "<value><boolean>1</boolean></value>\r\n</member>\r\n"
                      "<member>\r\n<name>\xc3\xbc]]&gt;</name>\r\n"
                      "<value><boolean>0</boolean></value>\r\n</member>\r\n"
                      "</struct></value>\r\n");

    // 300 characters grow to 1200 bytes, which tests the room for escaped names the way the long
    // texts do for strings.
    QTest::newRow("long member name escaped")
        << QVariant(QVariantMap{{QString(300, QLatin1Char('<')), true}})
        << QByteArray("<value><struct>\r\n<member>\r\n<name>" + QByteArray("&lt;").repeated(300)
                      + "</name>\r\n<value><boolean>1</boolean></value>\r\n</member>\r\n"
                        "</struct></value>\r\n");

    // The two list kinds stand next to each other here. The inner string list ends without CR LF,
    // so the end tags of the list around it follow directly on the same line.
    QVariantMap inner;
    inner.insert(QStringLiteral("l"),
                 QVariantList{QVariantList{}, QStringList{QStringLiteral("s")}});
    QTest::newRow("list in map in list")
        << QVariant(QVariantList{QVariant(inner), 1.5})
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
    // Counts messages of any type and not just warnings: a value that can be sent has to be
    // encoded in silence.
    QCOMPARE(log.messages().size(), 0);
}

// Doubles are formatted without Qt's QString round trip; the text must still be exactly
// Qt 5's shortest form, and read back as the same number. Qt 6 writes some numbers
// differently (1e-04 for 0.0001), so there the texts are held against Qt 5's through the
// hash of all of them.
void tst_Encoding::doublesAsQtWritesThem()
{
    // A fixed seed gives the same numbers on each run, which the hash at the end depends on.
    // Adding, removing or reordering samples, or drawing from the generator in between, changes
    // that hash.
    QRandomGenerator random(20240517);
    // Zeros, the plain/exponent boundaries, the extremes and the non-finite values.
    QList<double> samples = {0.0, -0.0, 1.0, -1.0, 0.0001, 0.00012345, 9.9999e-5, 1e21, 1e22};
    samples << 123456789012345678.0 << 5e-324 << -2.2250738585072014e-308 << 1.7976931348623157e308
            << qInf() << -qInf() << qQNaN();
    for (int i = 0; i < 100000; ++i) {
        const quint64 bits = random.generate64();
        double any;
        // Random bits copied into a double can give any kind of value, including subnormal
        // numbers, infinities and NaN. memcpy does this without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&any, &bits, sizeof any);
        // The shift by 0 to 62 places gives whole numbers of widely differing size and of both
        // signs. The third sample is a fraction scaled by a power of ten from -30 to 29.
        samples << any << double(qint64(bits) >> (bits % 63))
                << random.bounded(1.0) * std::pow(10.0, random.bounded(-30, 30));
    }
    QCryptographicHash texts(QCryptographicHash::Sha256);
    for (const double value : qAsConst(samples)) {
        const QByteArray markup = marshal(value);
        // Hashed before the check for finite values. A refused value adds nothing, because its
        // markup is empty.
        texts.addData(markup);
        if (!std::isfinite(value)) {
            QCOMPARE(markup, QByteArray()); // XML-RPC has no form for them
            continue;
        }
        // Drops the 15 bytes before the number and the 19 after it. The markup for 3.5 has 37
        // bytes, which leaves 37 - 34 = 3 for "3.5".
        const QByteArray text = markup.mid(15, markup.size() - 15 - 19);
        if (QT_VERSION_MAJOR == 5)
            QCOMPARE(text, QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
        // QCOMPARE treats doubles that are nearly equal as equal, which would hide a wrong last
        // digit. The comparison with == does not.
        QVERIFY2(text.toDouble() == value, text.constData()); // exactly, not fuzzily
    }
    // Where the direct comparison above is not made, this hash is what holds the texts to the
    // expected form. It shows that some text has changed but not which one.
    QCOMPARE(texts.result().toHex(),
             QByteArray("06a77015b00290642f5f4c091be6cb78f2c918fcf2d72975e03691ad9391168c"));

    // Decimals of few digits, as applications mostly send them, and their neighbours.
    for (int i = 0; i < 100000; ++i) {
        // A whole number of up to 64 bits divided by a power of ten from 0 to 16, so 12345 and 2
        // would give 123.45.
        const double decimal = double(random.generate64() >> random.bounded(64))
            / std::pow(10.0, random.bounded(0, 17));
        // The doubles directly below and above a short decimal often need the full number of
        // digits, and they show whether a formatter rounds to the nicer number by mistake. All
        // three are finite, so no refusal has to be allowed for.
        for (const double value :
             {decimal, std::nextafter(decimal, 0.0), std::nextafter(decimal, qInf())}) {
            const QByteArray markup = marshal(value);
            const QByteArray text = markup.mid(15, markup.size() - 15 - 19);
            if (QT_VERSION_MAJOR == 5)
                QCOMPARE(text, QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
            QVERIFY2(text.toDouble() == value, text.constData());
        }
    }
}

// Each row gives the type name that the report has to carry and the warning to be logged. An empty
// warning column means that the refusal has to be silent.
void tst_Encoding::refused_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("warning"); // empty: a kind XML-RPC has, with a value it cannot

    const auto warning = [](const char *type) {
        return QStringLiteral("Failed to marshal unknown variant type: QVariant::")
            + QLatin1String(type);
    };
    const auto named = [](const char *type) { return QString::fromLatin1(type); };
    QTest::newRow("invalid") << QVariant() << named("Invalid") << warning("Invalid");
    // 2^63 is one more than i8 can hold. The kind itself can be sent while the value fits, yet an
    // excess value is warned about like an unknown kind.
    QTest::newRow("qulonglong above qlonglong")
        << QVariant(qulonglong(std::numeric_limits<qlonglong>::max()) + 1) << named("qulonglong")
        << warning("qulonglong");
    QTest::newRow("char") << QVariant(QChar(QLatin1Char('a'))) << named("QChar")
                          << warning("QChar");
    QTest::newRow("bit array") << QVariant(QBitArray(3)) << named("QBitArray")
                               << warning("QBitArray");
    QTest::newRow("date") << QVariant(QDate(2024, 5, 17)) << named("QDate") << warning("QDate");
    QTest::newRow("time") << QVariant(QTime(8, 30)) << named("QTime") << warning("QTime");
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://h/"))) << named("QUrl")
                         << warning("QUrl");
    // Qt's debug form of QVariant::UserType shows the name of the type with that number:
    // the first type an application registered.
    // Qt 6 names a type by its whole C++ name, the anonymous namespace included.
    QTest::newRow("user type") << QVariant::fromValue(Opaque())
                               << forQt(named("Opaque"), named("{anonymous}::Opaque"))
                               << warning(Ostrel::metaTypeName(QMetaType::User));
    // An undefined JSON value turns into an invalid variant, so it is reported as Invalid and not
    // under a JSON type.
    QTest::newRow("JSON undefined")
        << QVariant(QJsonValue(QJsonValue::Undefined)) << named("Invalid") << warning("Invalid");

    QTest::newRow("infinity") << QVariant(qInf()) << named("double") << QString();
    QTest::newRow("minus infinity") << QVariant(-qInf()) << named("double") << QString();
    QTest::newRow("NaN") << QVariant(qQNaN()) << named("double") << QString();
    QTest::newRow("float infinity")
        << QVariant(std::numeric_limits<float>::infinity()) << named("float") << QString();
    QTest::newRow("invalid date-time") << QVariant(QDateTime()) << named("QDateTime") << QString();
    // The year has room for four digits, so 9999 is the last that can be written.
    QTest::newRow("date-time in year 10000")
        << QVariant(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)) << named("QDateTime")
        << QString();
    // QDate has no year 0, so this is the day right before 1 January of year 1, the first that can
    // be sent.
    QTest::newRow("date-time before year 1")
        << QVariant(QDateTime(QDate(-1, 12, 31), QTime(0, 0), Qt::UTC)) << named("QDateTime")
        << QString();
    // Builds the string from single UTF-16 units, since a string literal cannot name a lone
    // surrogate. The leading "ok" puts the bad unit behind text that is fine.
    const auto text = [](std::initializer_list<char16_t> units) {
        QString string = QStringLiteral("ok");
        for (const char16_t unit : units)
            string += QChar(unit);
        return QVariant(string);
    };
    QTest::newRow("U+0000") << text({0x0}) << named("QString") << QString();
    QTest::newRow("U+0001") << text({0x1}) << named("QString") << QString();
    // Below the space, XML 1.0 allows only tab, LF and CR. The rows from here to U+001F sit on
    // both sides of those three, where a range check is easily off by one.
    QTest::newRow("U+0008") << text({0x8}) << named("QString") << QString();
    QTest::newRow("U+000B") << text({0xb}) << named("QString") << QString();
    QTest::newRow("U+000C") << text({0xc}) << named("QString") << QString();
    QTest::newRow("U+000E") << text({0xe}) << named("QString") << QString();
    QTest::newRow("U+001F") << text({0x1f}) << named("QString") << QString();
    QTest::newRow("U+FFFE") << text({0xfffe}) << named("QString") << QString();
    QTest::newRow("U+FFFF") << text({0xffff}) << named("QString") << QString();
    QTest::newRow("lone high surrogate") << text({0xd83d}) << named("QString") << QString();
    // A high surrogate is valid only with a low one right after it, so the unit that follows has
    // to be looked at and not just skipped.
    QTest::newRow("high surrogate then text")
        << text({0xd83d, 'x'}) << named("QString") << QString();
    QTest::newRow("lone low surrogate") << text({0xde00}) << named("QString") << QString();
    QTest::newRow("surrogates reversed") << text({0xde00, 0xd83d}) << named("QString") << QString();
    // With "ok" in front the units are o, k, a, U+0001, so the bad one is the last of the first
    // group of four.
    QTest::newRow("U+0001 fourth of four")
        << text({'a', 0x1, 'b', 'c', 'd'}) << named("QString") << QString();
    QTest::newRow("U+0001 after a long text")
        << QVariant(QString(600, QLatin1Char('a')) + QChar(0x1)) << named("QString") << QString();
    // The text leaves ASCII before the surrogate comes, so the code for non-ASCII text has to
    // refuse it too.
    QTest::newRow("lone high surrogate after non-ASCII")
        << text({0xe9, 0x20ac, 0xd83d}) << named("QString") << QString();
    // The report names the entry's type, QString, and not the list's.
    QTest::newRow("string-list entry")
        << QVariant(QStringList{QStringLiteral("a"), text({0x1}).toString()}) << named("QString")
        << QString();
    // A key is not a value of its own, so the report names the map that holds it.
    QTest::newRow("struct key") << QVariant(QVariantMap{{text({0x1}).toString(), 1}})
                                << named("QVariantMap") << QString();
    QTest::newRow("hash key") << QVariant(QVariantHash{{text({0xffff}).toString(), 1}})
                              << named("QVariantHash") << QString();
}

void tst_Encoding::refused()
{
    QFETCH(QVariant, value);
    QFETCH(QString, typeName);
    QFETCH(QString, warning);

    const LogCapture log;
    QCOMPARE(marshal(value), QByteArray());
    Ostrel::Unsendable unsendable;
    // The 1 in front can be sent, so the failing value is the second argument. Parameters are
    // counted from 1, which makes the expected number 2.
    QCOMPARE(composeCall(QStringLiteral("m"), {1, value}, {}, &unsendable), QByteArray());
    QCOMPARE(unsendable.typeName, typeName);
    QCOMPARE(unsendable.parameter, 2);
    // A known kind with a value that cannot be sent is refused without a message. The caller
    // learns of it from the empty result and the report.
    if (warning.isEmpty()) {
        QCOMPARE(log.messages().size(), 0);
        return;
    }
    // Both marshal() and composeCall() met the value, and each logs it. The first message is then
    // checked for category, type and text.
    QCOMPARE(log.messages().size(), 2); // once for each encoding
    const LogCapture::Message message = log.messages().constFirst();
    QCOMPARE(message.category, QByteArray("ordo.xmlrpcclient"));
    QCOMPARE(message.type, QtWarningMsg);
    QCOMPARE(message.text, warning);
}

namespace {

// "2/\"when\"/1" for parameter 2, member "when", element 1.
QString placeOf(const Ostrel::Unsendable &unsendable)
{
    QStringList steps{QString::number(unsendable.parameter)};
    // Elements are counted from 1, so a positive number marks a step into a list, and a step
    // without one is a struct member shown by its name in quotes.
    for (const Ostrel::ValueStep &step : unsendable.path)
        steps << (step.element > 0 ? QString::number(step.element)
                                   : QLatin1Char('"') + step.member + QLatin1Char('"'));
    return steps.join(QLatin1Char('/'));
}

} // namespace

// In most rows the bad value is a date, which is valid in itself but of a kind the encoder does
// not know, or a string that contains U+0001.
void tst_Encoding::firstUnsendableValue_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("typeName"); // empty: the method name
    QTest::addColumn<QString>("place"); // parameter/element or "member"/...

    const QVariant date = QDate(2024, 5, 17);
    const QString bad = QStringLiteral("a\u0001");
    const QString m = QStringLiteral("m");
    // Both arguments fail, and the first one has to be reported.
    QTest::newRow("first parameter") << m << QVariantList{QVariant(), date} << "Invalid"
                                     << "1";
    QTest::newRow("member") << m << QVariantList{1, QVariantMap{{QStringLiteral("when"), date}}}
                            << "QDate"
                            << R"(2/"when")";
    // Read from the left: parameter 1 is a list, its element 2 a map, the member k of that a list,
    // and element 2 of that the bad string.
    QTest::newRow("element in member in element")
        << m
        << QVariantList{QVariantList{1, QVariantMap{{QStringLiteral("k"), QVariantList{2, bad}}}}}
        << "QString"
        << R"(1/2/"k"/2)";
    QTest::newRow("string-list entry")
        << m << QVariantList{QStringList{QStringLiteral("a"), QStringLiteral("b"), bad}}
        << "QString"
        << "1/3";
    // The infinity is at 1/1/1, the date at 1/2 and the invalid value at 2. Going into each value
    // before moving to the next one reaches the infinity first.
    QTest::newRow("first of several, depth first")
        << m << QVariantList{QVariantList{QVariantList{qInf()}, date}, QVariant()} << "double"
        << "1/1/1";
    // A bad method name is reported with parameter 0 and no type name, and it comes before a bad
    // argument.
    QTest::newRow("method name before the values") << bad << QVariantList{date} << ""
                                                   << "0";
}

// The fault names the first value that cannot be sent, and where it is; the document is
// dropped, and every value of an unknown kind is still warned about.
void tst_Encoding::firstUnsendableValue()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(QString, typeName);
    QFETCH(QString, place);

    Ostrel::Unsendable unsendable;
    QCOMPARE(composeCall(method, args, {}, &unsendable), QByteArray());
    QCOMPARE(unsendable.typeName, typeName);
    QCOMPARE(placeOf(unsendable), place);
}

// The arguments fail in three places: at the top, inside a list and inside a map. The encoder has
// to go on after the first failure, though the document is lost already, or the later kinds would
// never be logged.
void tst_Encoding::everyUnknownKindWarned()
{
    QVariantMap map;
    map.insert(QStringLiteral("k"), QVariant(QTime(1, 2)));
    const QList<QVariant> args{QVariant(), QVariantList{1, QDate(2024, 5, 17), 2}, map};

    const LogCapture log;
    // The report is optional: without an Unsendable the call still returns an empty document.
    QCOMPARE(composeCall(QStringLiteral("m"), args), QByteArray());
    // The order counts too: the warnings follow the order in which the values stand in the call.
    QCOMPARE(
        log.warnings(),
        QStringList({QStringLiteral("Failed to marshal unknown variant type: QVariant::Invalid"),
                     QStringLiteral("Failed to marshal unknown variant type: QVariant::QDate"),
                     QStringLiteral("Failed to marshal unknown variant type: QVariant::QTime")}));
}

void tst_Encoding::compactDateTimes_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QByteArray>("expected");

    const QDate date(2024, 5, 17);
    QTest::newRow("UTC") << QDateTime(date, QTime(8, 30, 0, 999), Qt::UTC)
                         << dateTimeMarkup("20240517T08:30:00");
    // In UTC this would be 04:05:09 on the next day. The compact form carries no offset, and the
    // time is written as the value shows it, without conversion.
    QTest::newRow("offset: its own wall clock")
        << QDateTime(date, QTime(23, 5, 9), Qt::OffsetFromUTC, -5 * 3600)
        << dateTimeMarkup("20240517T23:05:09");
    QTest::newRow("local") << QDateTime(date, QTime(0, 0), Qt::LocalTime)
                           << dateTimeMarkup("20240517T00:00:00");
    // The compact form pads the year to four digits as well.
    QTest::newRow("year 1") << QDateTime(QDate(1, 2, 3), QTime(4, 5, 6), Qt::UTC)
                            << dateTimeMarkup("00010203T04:05:06");
}

void tst_Encoding::compactDateTimes()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QByteArray, expected);

    Ostrel::CodecOptions options;
    options.compactDateTimes = true;
    QCOMPARE(marshal(dateTime, options), expected);
    // The option changes the form of a date-time but not what is refused: an invalid one still
    // gives an empty result.
    QCOMPARE(marshal(QDateTime(), options), QByteArray());
}

void tst_Encoding::plainStrings_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    const auto plain = [](const QByteArray &payload) {
        return "<value><string>" + payload + "</string></value>\r\n";
    };
    QTest::newRow("ASCII") << QVariant(QStringLiteral("abc")) << plain("abc");
    QTest::newRow("markup characters")
        << QVariant(QStringLiteral("a & b < c > d")) << plain("a &amp; b &lt; c &gt; d");
    // No CDATA section is used here, so nothing has to be split. Writing ">" as &gt; is enough,
    // and it is done for each ">", not just after two brackets.
    QTest::newRow("CDATA end") << QVariant(QStringLiteral("x]]>y")) << plain("x]]&gt;y");
    QTest::newRow("CR as reference, tab and LF kept")
        << QVariant(QStringLiteral("\ta\r\nb")) << plain("\ta&#13;\nb");
    QTest::newRow("non-ASCII with markup")
        << QVariant(QStringLiteral("\u00e9<\r")) << plain("\xc3\xa9&lt;&#13;");
    // Each of the five characters becomes a reference, because readers may drop text that is
    // nothing but white space.
    QTest::newRow("only white space: all references")
        << QVariant(QStringLiteral(" \t\n\r ")) << plain("&#32;&#9;&#10;&#13;&#32;");
    // One other character is enough for the spaces to be written as they are.
    QTest::newRow("white space around text kept as it is")
        << QVariant(QStringLiteral(" a ")) << plain(" a ");
    // The four markup characters are at positions 0, 5, 10 and 15, which are the first, second,
    // third and fourth place of their groups of four.
    QTest::newRow("markup character at each of four places")
        << QVariant(QStringLiteral("&bcda<cdab>dabc&efg"))
        << plain("&amp;bcda&lt;cdab&gt;dabc&amp;efg");
    // Text of 201 characters grows to 1004 bytes, five for each ampersand and four for the last
    // character.
    QTest::newRow("markup characters throughout a long text")
        << QVariant(QString(200, QLatin1Char('&')) + QLatin1Char('>'))
        << plain(QByteArray("&amp;").repeated(200) + "&gt;");
    QTest::newRow("empty") << QVariant(QString()) << plain("");
    // The option reaches the entries of a string list, and the rule for white space is applied to
    // each entry on its own.
    QTest::newRow("string-list entries")
        << QVariant(QStringList{QStringLiteral("<"), QStringLiteral(" ")})
        << QByteArray("<value><array><data>" + plain("&lt;") + plain("&#32;")
                      + "</data></array></value>");
    // Member names were escaped text already.
    QTest::newRow("struct") << QVariant(QVariantMap{{QStringLiteral("a&"), QStringLiteral("&")}})
                            << QByteArray("<value><struct>\r\n<member>\r\n<name>a&amp;</name>\r\n"
                                          + plain("&amp;") + "</member>\r\n</struct></value>\r\n");
}

void tst_Encoding::plainStrings()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);

    Ostrel::CodecOptions options;
    // CDATA is the default, as the rows of values() expect, so the option has to be switched off
    // here.
    options.cdataStrings = false;
    QCOMPARE(marshal(value, options), expected);
    // What XML cannot carry stays refused.
    QCOMPARE(marshal(QStringLiteral("a\u0001"), options), QByteArray());
}

// An independent reader: Python's xmlrpc.client parses the call we write.
void tst_Encoding::pythonReadsTheCall()
{
    // The map is filled out of key order and has names that need escaping or UTF-8, an empty list
    // and an empty struct.
    QVariantMap map;
    map.insert(QStringLiteral("a<b&c>"), QStringLiteral("]]>"));
    map.insert(QStringLiteral("B"), QVariantList{});
    map.insert(QStringLiteral("\u00fc"), QVariantMap{});
    const QList<QVariant> args{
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
        QStringList{QStringLiteral("x"), QStringLiteral("y")},
        QVariantList{7, QVariantList{QStringLiteral("z")}},
        map,
        Q_INT64_C(1099511627776),
        0.1f,
        QVariant::fromValue(nullptr),
        QStringLiteral("a\r\nb\r"),
    };
    // The method name goes through the same test, with a non-ASCII letter and punctuation.
    const QByteArray document = composeCall(QStringLiteral("d\u00e9mo.tricky_1:x/y"), args);

    // The script reads the call from standard input and turns the DateTime and Binary wrappers
    // into plain tuples, so that one printed line shows type and content. ascii() writes non-ASCII
    // characters as escapes, which keeps the output independent of the encoding Python uses for
    // it.
    const PythonRun run = runPython(
        QStringLiteral("import sys, xmlrpc.client as x\n"
                       "def plain(v):\n"
                       "    if isinstance(v, x.DateTime): return ('dateTime', v.value)\n"
                       "    if isinstance(v, x.Binary): return ('base64', v.data)\n"
                       "    if isinstance(v, list): return [plain(e) for e in v]\n"
                       "    if isinstance(v, dict): return {k: plain(e) for k, e in v.items()}\n"
                       "    return v\n"
                       "params, method = x.loads(sys.stdin.buffer.read())\n"
                       "print(ascii((method, plain(list(params)))))\n"),
        document);
    // Checked first, since an exit code means something only for a process that has ended.
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The members come out as B, a<b&c>, \xfc because a Python dict keeps the order of the
    // document. The last string still has both of its CRs, which shows that the references reach a
    // reader intact, and the float 0.1f arrives as 0.1.
    QCOMPARE(
        run.output.trimmed(),
        QByteArray("('d\\xe9mo.tricky_1:x/y', ['x]]>y', 'Gr\\xfc\\xdfe \\u2603 \\U0001f600 <&> "
                   "\"q\"', '', 1234567.0, 3.14159265, 0.1, 1e-05, -2147483648, False, "
                   "('base64', b'\\x00\\xff\\x10'), ('dateTime', '2024-05-17T08:30:00Z'), "
                   "['x', 'y'], [7, ['z']], {'B': [], 'a<b&c>': ']]>', '\\xfc': {}}, "
                   "1099511627776, 0.1, None, 'a\\r\\nb\\r'])"));
}

// Supplies a main function without a GUI application. The file included after it holds the moc
// code for the class above.
QTEST_GUILESS_MAIN(tst_Encoding)
#include "tst_encoding.moc"
