/*
 * Feeds XML-RPC response bodies to decodeResponse() and compares the kind, values, fault data,
 * parser errors and log messages that come back. Small helpers build the markup, the expected
 * variants and the expected warning texts, and each data slot hands its rows to the test slot of
 * the same name. The rows go from single values through whole responses and broken markup to
 * answers written by Python. Values are compared through variantDump(), so both sides of a
 * comparison are dumps. Local date-times depend on the time zone that initTestCase() sets for the
 * process before the other slots run.
 */
#include "domdecoder_p.h"
#include "logcapture.h"
#include "pythonscript.h"
#include "qtcompat_p.h"
#include "qtversion.h"
#include "responsepath_p.h"
#include "variantdump.h"

#include <QDateTime>
#include <QDomDocument>
#include <QtTest>

#include <time.h>

using Ostrel::DecodedResponse;
using Ostrel::decodeResponse;
using Ostrel::demarshal;

// Lets Qt Test store a Kind in a data column and fetch it again. The macro has to stand at global
// scope, ahead of the first addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(DecodedResponse::Kind)

namespace {

// Central European time with its daylight-saving rule, written out so that no time zone
// database is needed: local time differs from UTC all year, and 2024-03-31 02:30 does not
// exist locally.
const char localZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The warning for a type that is not known. Callers pass the name in lower case, as the warning
// shows it, and an empty name where a value has no type element to read.
QString unknownType(const char *name)
{
    return QStringLiteral("Cannot demarshal unknown type \"%1\"").arg(QLatin1String(name));
}

// The warning for a text that a known type cannot be read from.
QString unreadable(const char *type, const QString &text)
{
    // Both arguments go in with one arg() call, so a "%1" inside the text would stay as it is; two
    // chained calls would replace it.
    return QStringLiteral("Cannot demarshal \"%1\" text \"%2\"").arg(QLatin1String(type), text);
}

// A success response holding the one value.
QByteArray responseWith(const QByteArray &value)
{
    // The value starts at column 32, after 16 + 8 + 7 characters of opening tags. The columns
    // expected in invalidMarkup_data() rely on this, so a change to the wrapper moves them.
    return "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
}

// The element is written in mixed case, while the warnings expected for it name the type
// "datetime.iso8601".
QByteArray dateTimeValue(const char *text)
{
    return "<value><dateTime.iso8601>" + QByteArray(text) + "</dateTime.iso8601></value>";
}

// Local time as the test's own zone has it. The result is right only once initTestCase() has set
// TZ, which holds for the data slots because Qt Test runs initTestCase() first.
QVariant local(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// The same clock reading as local() would give, but another moment: 2024-05-17 08:30 UTC is 10:30
// in the test's zone, where summer time is two hours ahead.
QVariant utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// Builds the expected struct. The entries end up in key order whatever order they are listed in,
// and a repeated key keeps its last value. A null QString and an empty one are the same key.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> members)
{
    QVariantMap result;
    for (const auto &member : members)
        result.insert(member.first, member.second);
    return result;
}

// Parses as Qt parses for the query: no namespace processing, white-space-only text dropped.
QDomDocument parsed(const QByteArray &markup)
{
    // Stops the whole program when the markup does not parse: QVERIFY ends a function with a plain
    // return and so cannot be used in one that returns a document. Rows that pass through here
    // must therefore be well-formed.
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!Ostrel::parseDocument(&doc, markup, &error, &line, &column))
        qFatal("fixture does not parse: %s at %d:%d", qPrintable(error), line, column);
    return doc;
}

} // namespace

// Qt Test finds the tests through the private slots. A slot named with the suffix _data fills the
// table for the slot without it, which then runs once per row, so the two names must be changed
// together.
class tst_Decoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void values_data();
    void values();
    void texts_data();
    void texts();
    void missingValueElement();

    void responses_data();
    void responses();
    void invalidMarkup_data();
    void invalidMarkup();

    void pythonResponses_data();
    void pythonResponses();
};

void tst_Decoding::initTestCase()
{
    // The variable must be set before tzset(), which makes the C library read the zone again.
    // Without both, local times would follow the machine that runs the tests.
    qputenv("TZ", localZone);
    tzset();
    // Proves that Qt has taken up the zone: noon on 1 January is winter time, one hour or 3600
    // seconds ahead of UTC. A summer date would give 7200.
    QVERIFY(QDateTime(QDate(2024, 1, 1), QTime(12, 0)).offsetFromUtc() == 3600);
}

// Each row is one value element, the variant it must decode to and the warnings it must cause. An
// invalid QVariant stands for a value that could not be decoded; it differs from nil, which is a
// valid variant holding nullptr.
void tst_Decoding::values_data()
{
    QTest::addColumn<QByteArray>("markup"); // a value element, the response's only value
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    // The return type is spelled out because a deduced one would drop the reference, and a
    // QTestData cannot be copied.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    // Type names, in any letter case.
    row("string") << QByteArray("<value><string>abc</string></value>") << QVariant("abc") << none;
    // A number that fits 32 bits is expected as an int, for i4 and int alike.
    row("i4") << QByteArray("<value><i4>-7</i4></value>") << QVariant(-7) << none;
    row("int") << QByteArray("<value><int>42</int></value>") << QVariant(42) << none;
    row("INT") << QByteArray("<value><INT>42</INT></value>") << QVariant(42) << none;
    row("double") << QByteArray("<value><double>-0.25</double></value>") << QVariant(-0.25) << none;
    row("Boolean") << QByteArray("<value><Boolean>1</Boolean></value>") << QVariant(true) << none;
    row("base64") << QByteArray("<value><base64>YWJj</base64></value>")
                  << QVariant(QByteArray("abc")) << none;
    row("dateTime.iso8601") << dateTimeValue("19980717T14:08:55") << local(1998, 7, 17, 14, 8, 55)
                            << none;
    row("DATETIME") << QByteArray("<value><DATETIME>1998-07-17T14:08:55Z</DATETIME></value>")
                    << utc(1998, 7, 17, 14, 8, 55) << none;
    // Nil is data, so it decodes to a valid variant holding nullptr and causes no warning.
    row("nil") << QByteArray("<value><nil/></value>") << QVariant::fromValue(nullptr) << none;
    row("ex:nil") << QByteArray("<value><ex:nil/></value>") << QVariant::fromValue(nullptr) << none;
    // An i8 gives a qlonglong however small the number is, whereas a 5 in an int element gives an
    // int.
    row("i8") << QByteArray("<value><I8>5</I8></value>") << QVariant(qlonglong(5)) << none;
    row("ex:i8") << QByteArray("<value><ex:i8>-5</ex:i8></value>") << QVariant(qlonglong(-5))
                 << none;
    row("unknown, logged lower-case") << QByteArray("<value><I16>5</I16></value>") << QVariant()
                                      << QStringList{unknownType("i16")};
    // The prefix counts as part of the type name. "ex:nil" is known, but the same nil behind
    // another prefix is not.
    row("other prefix") << QByteArray("<value><x:nil/></value>") << QVariant()
                        << QStringList{unknownType("x:nil")};
    // Declaring the prefix makes no difference, since names are read without namespace processing:
    // "ex:Int" becomes "ex:int", which is unknown although "int" and "ex:i8" are known.
    row("namespace prefix") << QByteArray("<value><ex:Int xmlns:ex='u'>5</ex:Int></value>")
                            << QVariant() << QStringList{unknownType("ex:int")};
    // The first element child decides the type and the value; the string after it is neither
    // decoded nor warned about.
    row("second type element ignored")
        << QByteArray("<value><int>1</int><string>x</string></value>") << QVariant(1) << none;

    // Texts.
    // Beyond 32 bits a qlonglong, as nzbget sends the halves of 64-bit sizes.
    row("int above 32 bits") << QByteArray("<value><int>2147483648</int></value>")
                             << QVariant(qlonglong(2147483648)) << none;
    // One more than the largest signed 64-bit number, 9223372036854775807. The value becomes
    // invalid with a warning instead of wrapping round or turning into a double.
    row("int above 64 bits") << QByteArray("<value><int>9223372036854775808</int></value>")
                             << QVariant()
                             << QStringList{unreadable("int", QStringLiteral("9223372036854775808"))};
    // White space around a number by the same rule with each Qt, U+00A0 and U+3000 included.
    row("int in no-break spaces") << QByteArray("<value><int>\xc2\xa0" "42\xc2\xa0</int></value>")
                                  << QVariant(42) << none;
    // The literal is split before the digits because a hexadecimal escape takes in all hexadecimal
    // digits that follow: unsplit, "\x80" and "1" would be read as one escape, \x801.
    row("double in ideographic spaces")
        << QByteArray("<value><double>\xe3\x80\x80" "1.5\xe3\x80\x80</double></value>")
        << QVariant(1.5) << none;
    // The lowest 32-bit number still gives an int; one less needs a qlonglong, as a row in
    // texts_data() shows.
    row("int minimum") << QByteArray("<value><int>-2147483648</int></value>")
                       << QVariant(std::numeric_limits<int>::min()) << none;
    // The whole text has to be a number. The leading 4 is not taken on its own.
    row("int not a number") << QByteArray("<value><int>4x</int></value>") << QVariant()
                            << QStringList{unreadable("int", QStringLiteral("4x"))};
    // The decimal separator is a point, so a comma makes the text unreadable rather than giving 1
    // or 1.5.
    row("double comma") << QByteArray("<value><double>1,5</double></value>") << QVariant()
                        << QStringList{unreadable("double", QStringLiteral("1,5"))};
    row("double exponent") << QByteArray("<value><double>1.5e3</double></value>")
                           << QVariant(1500.0) << none;
    // The word is accepted in any letter case, and the digit 1 means the same. The row name is
    // built at run time, which works because newRow() copies it.
    for (const char *text : {"1", "true", "TRUE", "True"}) {
        row(qPrintable(QStringLiteral("boolean %1").arg(QLatin1String(text))))
            << QByteArray("<value><boolean>" + QByteArray(text) + "</boolean></value>")
            << QVariant(true) << none;
    }
    for (const char *text : {"0", "false", "FALSE"}) {
        row(qPrintable(QStringLiteral("boolean '%1'").arg(QLatin1String(text))))
            << QByteArray("<value><boolean>" + QByteArray(text) + "</boolean></value>")
            << QVariant(false) << none;
    }
    // White space around a boolean is not skipped, unlike around a number: " 1" is unreadable
    // here, while " 7 " in an int element reads as 7. An empty text is no false either.
    for (const char *text : {"yes", "", " 1"}) {
        row(qPrintable(QStringLiteral("boolean '%1'").arg(QLatin1String(text))))
            << QByteArray("<value><boolean>" + QByteArray(text) + "</boolean></value>")
            << QVariant() << QStringList{unreadable("boolean", QLatin1String(text))};
    }
    // Line breaks inside the data are skipped, whichever kind they are: YWJj gives "abc" and ZGVm
    // gives "def", joined to "abcdef".
    row("base64 over lines") << QByteArray("<value><base64>\nYWJj\r\nZGVm\n</base64></value>")
                             << QVariant(QByteArray("abcdef")) << none;
    // An empty string element is a proper empty string, not a missing value.
    row("string empty element") << QByteArray("<value><string/></value>") << QVariant("") << none;
    row("string only white space")
        << QByteArray("<value><string>  \n\t </string></value>") << QVariant("  \n\t ") << none;
    // The attribute and the space before the closing bracket must not hide that the blank is the
    // whole content of a string element.
    row("String only white space, end tag spaced")
        << QByteArray("<value><String a='1'> </String ></value>") << QVariant(" ") << none;
    // XML reads every line end as LF, as Qt 6's parser does; a character reference keeps CR.
    row("string, CR LF read as LF")
        << QByteArray("<value><string>\r\n</string></value>") << QVariant("\n") << none;
    row("string, CR as a reference")
        << QByteArray("<value><string>a&#13;\nb</string></value>") << QVariant("a\r\nb") << none;
    row("string, white space in CDATA")
        << QByteArray("<value><string><![CDATA[ ]]></string></value>") << QVariant(" ") << none;
    // "&a;" stands in CDATA and "&b;" in a comment, so neither is a reference and neither may fail
    // as an undeclared entity. The &#32; gives the blank before "&a;" in the result; the comment
    // adds nothing.
    row("string, predefined entities, references ignored in CDATA and comments")
        << QByteArray("<value><string>&lt;&gt;&apos;&quot;&#32;<![CDATA[&a;]]><!-- &b; -->"
                      "</string></value>")
        << QVariant("<>'\" &a;") << none;
    row("string entities, CDATA, comment")
        << QByteArray("<value><string> a &amp;<![CDATA[<b>]]><!-- c -->&#xe9; </string></value>")
        << QVariant(QStringLiteral(" a &<b>\u00e9 ")) << none;

    // Character references decode exactly with both Qts, beyond U+FFFF too.
    row("references beyond U+FFFF")
        << QByteArray("<value><string>&#x1F600;&#128512;&#x10000;</string></value>")
        << QVariant(QStringLiteral("\U0001F600\U0001F600\U00010000")) << none;
    // The name decodes to one surrogate pair, so the key has two QChars. The empty untyped value
    // beside it is an empty string.
    row("reference beyond U+FFFF in a name")
        << QByteArray("<value><struct><member><name>&#x1F600;</name><value/></member></struct>"
                      "</value>")
        << QVariant(map({{QStringLiteral("\U0001F600"), QString()}})) << none;
    // Blank by Qt's rule (QChar::isSpace), kept as the whole content, raw or referenced:
    // U+00A0, U+3000, U+2028, U+2029, U+0085, U+1680, U+2000.
    row("string of references to white space, as PHP writes it")
        << QByteArray("<value><string> &#9;&#10; </string></value>") << QVariant(" \t\n ") << none;
    row("string of a no-break space") << QByteArray("<value><string>\xc2\xa0</string></value>")
                                      << QVariant(QStringLiteral("\u00a0")) << none;
    row("string of other blanks")
        << QByteArray("<value><string>\xe3\x80\x80\xe2\x80\xa8\xe2\x80\xa9\xc2\x85"
                      "\xe1\x9a\x80\xe2\x80\x80</string></value>")
        << QVariant(QStringLiteral("\u3000\u2028\u2029\u0085\u1680\u2000")) << none;
    row("untyped references to blanks") << QByteArray("<value>&#xA0;&#x3000;</value>")
                                        << QVariant(QStringLiteral("\u00a0\u3000")) << none;
    // A member name keeps a blank that is its whole content, just as a string does. Were it
    // dropped, the key would be empty.
    row("name of a no-break space")
        << QByteArray("<value><struct><member><name>\xc2\xa0</name><value><int>1</int></value>"
                      "</member></struct></value>")
        << QVariant(map({{QStringLiteral("\u00a0"), 1}})) << none;

    // Date-times: compact local, compact UTC with an upper-case Z, ISO 8601.
    row("compact local") << dateTimeValue("20240517T08:30:00") << local(2024, 5, 17, 8, 30, 0)
                         << none;
    row("compact Z is UTC") << dateTimeValue("20240517T08:30:00Z") << utc(2024, 5, 17, 8, 30, 0)
                            << none;
    // Local clocks jump from 02:00 to 03:00 that night, so 02:30 has no local meaning. Reading the
    // text as local time first and marking it as UTC afterwards could shift the hour; the row
    // demands 02:30 UTC unchanged.
    row("compact Z in a local gap")
        << dateTimeValue("20240331T02:30:00Z") << utc(2024, 3, 31, 2, 30, 0) << none;
    // An unreadable date-time gives a variant that holds an invalid QDateTime, not an invalid
    // variant as the other scalar types do. The row also shows that the compact form takes the
    // zone letter in upper case alone.
    row("compact lower-case z") << dateTimeValue("20240517T08:30:00z") << QVariant(QDateTime())
                                << QStringList{unreadable("datetime.iso8601",
                                                          QStringLiteral("20240517T08:30:00z"))};
    row("extended Z") << dateTimeValue("2024-05-17T08:30:00Z") << utc(2024, 5, 17, 8, 30, 0)
                      << none;
    row("extended local") << dateTimeValue("2024-05-17T08:30:00") << local(2024, 5, 17, 8, 30, 0)
                          << none;
    // The offset stays with the value: +02:00 is 7200 seconds, and the clock reading remains
    // 08:30.
    row("extended offset") << dateTimeValue("2024-05-17T08:30:00+02:00")
                           << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30),
                                                 Qt::OffsetFromUTC, 7200))
                           << none;
    row("date-time garbage") << dateTimeValue("soon") << QVariant(QDateTime())
                             << QStringList{unreadable("datetime.iso8601", QStringLiteral("soon"))};

    // Untyped values are strings; a value whose type element is not its first child is not.
    row("untyped text") << QByteArray("<value>Gr&#xfc;&#xdf;e</value>")
                        << QVariant(QStringLiteral("Gr\u00fc\u00dfe")) << none;
    row("untyped empty") << QByteArray("<value/>") << QVariant("") << none;
    row("untyped white space") << QByteArray("<value> \n </value>") << QVariant(" \n ") << none;
    row("untyped CDATA and comment")
        << QByteArray("<value><![CDATA[<a>]]><!-- c -->b</value>") << QVariant("<a>b") << none;
    // No element child at all: a value holding only a comment is an empty string.
    row("untyped, only a comment")
        << QByteArray("<value><!-- c --></value>") << QVariant("") << none;
    // Text in front of the element means that the value has no type element, so the warning names
    // an empty type. Neither "abc" nor 1 is kept.
    row("text before type element") << QByteArray("<value>abc<int>1</int></value>") << QVariant()
                                    << QStringList{unknownType("")};
    // Comments and processing instructions carry no data, wherever they stand.
    row("comment before type element")
        << QByteArray("<value><!-- c --><int>1</int></value>") << QVariant(1) << none;
    row("processing instruction before type element")
        << QByteArray("<value><?pi x?><int>1</int></value>") << QVariant(1) << none;
    // Skipping the comment does not make the element the first child: the text still stands before
    // it, so this ends like the row with text alone.
    row("comment and text before type element")
        << QByteArray("<value><!-- c -->abc<int>1</int></value>") << QVariant()
        << QStringList{unknownType("")};

    // Arrays.
    row("array") << QByteArray(
        "<value><array><data><value><int>7</int></value>"
        "<value><string>z</string></value><value>u</value></data></array></value>")
                 << QVariant(QVariantList{7, QStringLiteral("z"), QStringLiteral("u")}) << none;
    row("array, empty data") << QByteArray("<value><array><data/></array></value>")
                             << QVariant(QVariantList()) << none;
    // A missing data element counts as an empty array and causes no warning.
    row("array without data") << QByteArray("<value><array/></value>") << QVariant(QVariantList())
                              << none;
    // The first element child of the array is taken as its data, whatever it is called. The values
    // come from "d", and the real "data" after it is ignored, which leaves the list with 1 and
    // without 2.
    row("array, data not compared")
        << QByteArray("<value><array><d><value><int>1</int></value></d>"
                      "<data><value><int>2</int></value></data></array></value>")
        << QVariant(QVariantList{1}) << none;
    row("array, comment between values")
        << QByteArray("<value><array><data><value><int>1</int></value><!-- c -->"
                      "<value><int>2</int></value></data></array></value>")
        << QVariant(QVariantList{1, 2}) << none;
    row("array, comment before data")
        << QByteArray("<value><array><!-- c --><data><?pi?><value><int>1</int></value>"
                      "</data></array></value>")
        << QVariant(QVariantList{1}) << none;
    // As nzbget answers system.multicall.
    row("array, type elements without value")
        << QByteArray("<value><array><data><array><data><value><int>1</int></value></data>"
                      "</array><Int>2</Int><string>s</string><nil/></data></array></value>")
        << QVariant(QVariantList{QVariantList{1}, 2, QStringLiteral("s"),
                                 QVariant::fromValue(nullptr)})
        << none;
    // In the row above, "Int" is a known type and is decoded as one. An unknown name is taken as
    // the value element itself, so its text is an untyped string: the result is the string "1",
    // not a number, and no warning is logged.
    row("array, element of another name still a value element")
        << QByteArray("<value><array><data><bigdecimal>1</bigdecimal></data></array></value>")
        << QVariant(QVariantList{QStringLiteral("1")}) << none;
    row("struct, comment before member")
        << QByteArray("<value><struct><!--c--><member><name>a</name><value>1</value></member>"
                      "<?pi?></struct></value>")
        << QVariant(map({{QStringLiteral("a"), QStringLiteral("1")}})) << none;

    // Structs.
    row("struct in key order")
        << QByteArray("<value><struct>"
                      "<member><name>b</name><value><int>2</int></value></member>"
                      "<member><name>a</name><value>x</value></member>"
                      "</struct></value>")
        << QVariant(map({{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), 2}}))
        << none;
    // Both members are decoded and stored in turn, so 2 replaces 1 under the key.
    row("struct, later duplicate wins")
        << QByteArray("<value><struct>"
                      "<member><name>k</name><value><int>1</int></value></member>"
                      "<member><name>k</name><value><int>2</int></value></member>"
                      "</struct></value>")
        << QVariant(map({{QStringLiteral("k"), 2}})) << none;
    // The member element "name" is matched with its letter case, so "Name" is not found. Both
    // members then have an empty name, fall on the same key, and the later value 2 is the one
    // left.
    row("struct, member without name or with Name")
        << QByteArray("<value><struct>"
                      "<member><value><int>1</int></value></member>"
                      "<member><Name>n</Name><value><int>2</int></value></member>"
                      "</struct></value>")
        << QVariant(map({{QString(), 2}})) << none;
    // The name is the first "name" element found below the member in document order, at any depth.
    // Here the struct in the value comes first, so the outer member is also called "inner" and
    // "outer" is never used.
    row("struct, value before name takes an inner name")
        << QByteArray("<value><struct><member><value><struct>"
                      "<member><name>inner</name><value><int>1</int></value></member>"
                      "</struct></value><name>outer</name></member></struct></value>")
        << QVariant(map({{QStringLiteral("inner"), map({{QStringLiteral("inner"), 1}})}})) << none;
    // The key stays in the map with an invalid value, and the warning names an empty type because
    // there is no element to take one from.
    row("struct, member without value")
        << QByteArray("<value><struct><member><name>k</name></member></struct></value>")
        << QVariant(map({{QStringLiteral("k"), QVariant()}})) << QStringList{unknownType("")};
    row("struct, empty untyped value")
        << QByteArray("<value><struct><member><name>k</name><value/></member></struct></value>")
        << QVariant(map({{QStringLiteral("k"), QString()}})) << none;
    // A name that is one blank has to stay apart from an empty one. If the blank were dropped,
    // both members would share a key and the value 1 would be lost.
    row("struct, names of white space and empty are two members")
        << QByteArray("<value><struct>"
                      "<member><name> </name><value><int>1</int></value></member>"
                      "<member><name></name><value><int>2</int></value></member>"
                      "</struct></value>")
        << QVariant(map({{QStringLiteral(" "), 1}, {QString(), 2}})) << none;
    // The struct's child need not be called "member", and the name is found although it lies one
    // level deeper, inside "x".
    row("struct, member names not compared")
        << QByteArray("<value><struct><m><x><name>k</name></x><value><int>3</int></value></m>"
                      "</struct></value>")
        << QVariant(map({{QStringLiteral("k"), 3}})) << none;
    row("empty struct") << QByteArray("<value><struct/></value>") << QVariant(QVariantMap())
                        << none;

    // Exercises the recursion through both containers: a list holds a struct, whose "l" is a list
    // in a list around another struct with d = 0.5. The boolean after it shows that decoding goes
    // on correctly once the deep value is done.
    row("nested") << QByteArray(
        "<value><array><data>"
        "<value><struct><member><name>l</name><value><array><data>"
        "<value><array><data><value><struct><member><name>d</name>"
        "<value><double>0.5</double></value></member></struct></value></data></array></value>"
        "</data></array></value></member></struct></value>"
        "<value><boolean>0</boolean></value>"
        "</data></array></value>")
                  << QVariant(QVariantList{
                         map({{QStringLiteral("l"),
                               QVariantList{QVariantList{map({{QStringLiteral("d"), 0.5}})}}}}),
                         false})
                  << none;
}

void tst_Decoding::values()
{
    QFETCH(QByteArray, markup);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, warnings);

    // The capture has to exist before the decoding starts, or the warnings would be missed.
    const LogCapture log;
    const DecodedResponse decoded = decodeResponse(responseWith(markup));
    QCOMPARE(decoded.kind, DecodedResponse::Message);
    // The response has one param, so the expected value is wrapped in a list of one. Comparing
    // dumps makes a failure print both values as text.
    QCOMPARE(variantDump(decoded.parsed.values), variantDump(QVariantList{expected}));
    QCOMPARE(log.warnings(), warnings);
    // Fails if anything besides the expected warnings was logged.
    QCOMPARE(log.messages().size(), warnings.size());
}

// Texts of the scalar types: what reads, and what is unreadable, with one warning each.
void tst_Decoding::texts_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("expected"); // invalid: unreadable, warned about

    // The row name is made of type and text, such as "int '0x10'". The text is read as Latin-1 and
    // put into the markup unescaped by texts(), so a new row must do without markup characters and
    // anything beyond Latin-1.
    const auto row = [](const char *type, const char *text, const QVariant &expected) {
        QTest::addRow("%s '%s'", type, text)
            << QByteArray(type) << QString::fromLatin1(text) << expected;
    };
    // The largest int. One more no longer fits and gives a qlonglong.
    row("int", "2147483647", std::numeric_limits<int>::max());
    row("int", "+7", 7);
    row("int", " 7 ", 7);
    // One below the smallest int, -2147483648, so the type widens on the negative side as well.
    row("int", "-2147483649", qlonglong(-2147483649));
    row("int", "-9223372036854775809", QVariant());
    row("int", "", QVariant());
    // Integers are read as plain decimal: a base prefix is refused, and so is a fraction, even the
    // ".0" of the next row.
    row("int", "0x10", QVariant());
    row("int", "1.0", QVariant());
    // The type name i4 does not limit the range. Forced into 32 bits this number would come out as
    // -1927409664.
    row("i4", "2367557632", qlonglong(2367557632));
    row("i4", "99999999999", qlonglong(99999999999));
    // The two ends of the signed 64-bit range must come through exactly. Going through a double on
    // the way would round the upper one.
    row("i8", "9223372036854775807", std::numeric_limits<qlonglong>::max());
    row("i8", "-9223372036854775808", std::numeric_limits<qlonglong>::min());
    row("i8", "9223372036854775808", QVariant());
    row("i8", "12abc", QVariant());
    row("double", "1e308", 1e308);
    row("double", ".5", 0.5);
    // Too large for a double, whose limit is about 1.8e308. The overflow is reported as unreadable
    // and does not become infinity, while 1e308 above still fits.
    row("double", "1e999", QVariant());
    row("double", "one", QVariant());
    row("double", "", QVariant());
    row("boolean", "True", true);
    row("boolean", "fAlSe", false);
    // Among numbers just 0 and 1 are booleans; 2 is not taken as true.
    row("boolean", "2", QVariant());
    row("boolean", "on", QVariant());
    // Well-formed but not a date, as February has no 30th day. It must not roll over into March.
    row("dateTime.iso8601", "2024-02-30T00:00:00", QVariant());
    row("dateTime.iso8601", "", QVariant());
    row("string", "a long text is quoted whole in a value, but cut in a warning",
        "a long text "
        "is quoted whole in a value, but cut in a warning");
    // The text has 60 characters. The warning quotes the first 40, which end with the blank after
    // "value,", and then three dots.
    row("int", "a long text is quoted whole in a value, but cut in a warning", QVariant());
}

void tst_Decoding::texts()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, text);
    QFETCH(QVariant, expected);

    const LogCapture log;
    // The start and end tags repeat the type exactly as the row spells it, since XML matches their
    // letter case.
    const DecodedResponse decoded = decodeResponse(
        responseWith("<value><" + type + ">" + text.toLatin1() + "</" + type + "></value>"));
    QCOMPARE(decoded.kind, DecodedResponse::Message);
    QCOMPARE(decoded.parsed.values.size(), 1);
    const QVariant value = decoded.parsed.values.constFirst();
    const bool unreadableText = !expected.isValid();
    if (unreadableText) {
        // A text of exactly 40 characters is still quoted in full; the dots appear from 41 on.
        const QString quoted = text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
        QCOMPARE(log.warnings(), QStringList{unreadable(type.toLower().constData(), quoted)});
        // Readers of toInt() and toBool() still see 0 and false.
        QCOMPARE(value.toInt(), 0);
        QCOMPARE(value.toBool(), false);
        // Date-time is the exception among the types: its variant is valid but holds an invalid
        // QDateTime. Code that tests the variant alone would take it for a value.
        QVERIFY(type == "dateTime.iso8601" ? !value.toDateTime().isValid() : !value.isValid());
    } else {
        QCOMPARE(variantDump(value), variantDump(expected));
        QCOMPARE(log.messages().size(), 0);
    }
}

void tst_Decoding::missingValueElement()
{
    const LogCapture log;
    // Calls demarshal() directly with a null element, without a response around it. The result is
    // an invalid variant, and the warning is the one for an empty type name.
    QCOMPARE(variantDump(demarshal(QDomElement())), QStringLiteral("invalid"));
    // The count is checked before constFirst(), which must not be called on an empty list; a
    // failed QCOMPARE leaves the function.
    QCOMPARE(log.messages().size(), 1);
    QCOMPARE(log.messages().constFirst().category, QByteArray("ordo.xmlrpcclient"));
    QCOMPARE(log.messages().constFirst().type, QtWarningMsg);
    QCOMPARE(log.messages().constFirst().text, unknownType(""));
}

// Whole bodies this time, each with the kind it is classified as and everything the result
// carries. The lambdas below fill in the columns that are the same for a kind, so a row states
// just what is special about it.
void tst_Decoding::responses_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<DecodedResponse::Kind>("kind");
    QTest::addColumn<QVariant>("values"); // a list for messages, unused otherwise
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    // responses() compares the values for every kind, so the rows for faults and unknown markup
    // expect an empty list.
    const QVariant noValues = QVariantList();
    const auto message = [&](const char *name, const QByteArray &body, const QVariantList &values,
                             const QStringList &warnings = {}) {
        // A message carries the error code -1 and no error text, which keeps it apart from a fault
        // with code 0.
        QTest::newRow(name) << body << DecodedResponse::Message << QVariant(values) << -1
                            << QString() << warnings;
    };
    const auto fault = [&](const char *name, const QByteArray &value, int code, const QString &text,
                           const QStringList &warnings = {}) {
        QTest::newRow(name) << "<methodResponse><fault>" + value + "</fault></methodResponse>"
                            << DecodedResponse::Fault << noValues << code << text << warnings;
    };
    const auto unknown = [&](const char *name, const QByteArray &body) {
        QTest::newRow(name) << body << DecodedResponse::UnknownMarkup << noValues << -1 << QString()
                            << none;
    };
    const auto faultStruct = [](const QByteArray &members) {
        return "<value><struct>" + members + "</struct></value>";
    };
    const QByteArray code4 = "<member><name>faultCode</name><value><int>4</int></value></member>";
    const QByteArray textTooMany
        = "<member><name>faultString</name><value><string>Too many</string></value></member>";

    message("one value",
            "<?xml version=\"1.0\"?>\n<methodResponse>\n  <params>\n    <param>\n"
            "      <value><int>5</int></value>\n    </param>\n  </params>\n</methodResponse>\n",
            {5});
    message(
        "root name not examined",
        "<anything><params><param><value><string>x</string></value></param></params></anything>",
        {QStringLiteral("x")});
    message("PARAMS", "<r><PARAMS><param><value><int>1</int></value></param></PARAMS></r>", {1});
    // The empty braces are a list without values. A message may have none and is still a message.
    message("Params", "<r><Params/></r>", {});
    // The first element below the root decides the kind; the fault after it is not looked at.
    message("params before fault",
            "<r><params><param><value><int>1</int></value></param></params><fault/></r>", {1});
    message("empty params", "<methodResponse><params/></methodResponse>", {});
    message("two params",
            "<r><params><param><value><int>1</int></value></param>"
            "<param><value><string>b</string></value></param></params></r>",
            {1, QStringLiteral("b")});
    // A param without a value is not dropped: the braces around QVariant() make a list of one
    // invalid value. So the values that follow would keep their positions.
    message("param without children", "<r><params><param/></params></r>", {QVariant()},
            {unknownType("")});
    message("comment before value",
            "<r><params><param><!-- c --><value><int>1</int></value></param></params></r>",
            {1});
    message("comment before param",
            "<methodResponse><params><!--c--><param><value>1</value></param><?pi?></params>"
            "</methodResponse>",
            {QStringLiteral("1")});
    message("param names not compared", "<r><params><p><value>text</value></p></params></r>",
            {QStringLiteral("text")});

    fault("fault", faultStruct(code4 + textTooMany), 4, QStringLiteral("Too many"));
    fault("comment before the fault's value", "<!--c-->" + faultStruct(code4 + textTooMany), 4,
          QStringLiteral("Too many"));
    // Written out because the fault lambda has the lower-case element name built in. The name is
    // matched in any letter case, as with params.
    QTest::newRow("FAULT") << QByteArray("<r><FAULT>" + faultStruct(code4 + textTooMany)
                                         + "</FAULT></r>")
                           << DecodedResponse::Fault << noValues << 4 << QStringLiteral("Too many")
                           << none;
    // Some servers send the code as a string; its digits are converted, sign included.
    fault(
        "code as digits",
        faultStruct("<member><name>faultCode</name><value><string>-32601</string></value></member>"
                    + textTooMany),
        -32601, QStringLiteral("Too many"));
    fault("untyped fault string",
          faultStruct(code4
                      + "<member><name>faultString</name><value>No such method</value></member>"),
          4, QStringLiteral("No such method"));
    // A fault without a code reports 0, not the -1 that messages carry.
    fault("no faultCode", faultStruct(textTooMany), 0, QStringLiteral("Too many"));
    fault("no faultString", faultStruct(code4), 4, QString());
    // Member names are compared with their letter case, unlike type names. Neither member is
    // recognised here, so the fault has code 0 and an empty text, as if both were missing.
    fault("other letter case",
          faultStruct("<member><name>faultcode</name><value><int>4</int></value></member>"
                      "<member><name>FaultString</name><value>x</value></member>"),
          0, QString());
    fault("extra members",
          faultStruct("<member><name>a</name><value><int>9</int></value></member>" + code4
                      + textTooMany),
          4, QStringLiteral("Too many"));
    // The value decodes as a string, from which no members can be read. The response is still a
    // fault, with the defaults and without a warning.
    fault("not a struct", "<value><string>oops</string></value>", 0, QString());
    // The missing value causes the usual warning for an empty type, but the kind stays Fault.
    fault("empty fault", QByteArray(), 0, QString(), {unknownType("")});

    // White space kept only as the whole content of a string, a name or an untyped value.
    message("indented, empty array and struct kept empty",
            "<methodResponse>\n <params>\n  <param>\n   <value>\n    <array>\n     <data>\n"
            "     </data>\n    </array>\n   </value>\n  </param>\n  <param>\n   <value>"
            "<struct>\n   </struct></value>\n  </param>\n  <param>\n   <value>\n"
            "    <string>\t</string>\n   </value>\n  </param>\n </params>\n</methodResponse>\n",
            {QVariantList(), QVariantMap(), QStringLiteral("\t")});
    // The lone byte E9 is not valid UTF-8, so the declared encoding has to be followed. The second
    // value checks that white space is kept in such a body as well.
    message("white space in Latin-1",
            "<?xml version='1.0' encoding='ISO-8859-1'?><r><params><param><value>\xe9</value>"
            "</param><param><value>\n</value></param></params></r>",
            {QStringLiteral("\u00e9"), QStringLiteral("\n")});
    // The body has no XML declaration; the byte order mark put in front is what shows the
    // encoding. White space has to be found in the decoded characters, since each one takes two
    // bytes here.
    QTest::newRow("white space in UTF-16")
        << Ostrel::TextCodec("UTF-16").encode(
               QChar(QChar::ByteOrderMark)
               + QStringLiteral("<r><params><param><value><string> \u00e9 </string></value></param>"
                                "<param><value><string>  </string></value></param></params></r>"))
        << DecodedResponse::Message
        << QVariant(QVariantList{QStringLiteral(" \u00e9 "), QStringLiteral("  ")}) << -1
        << QString() << none;

    unknown("root without children", "<methodResponse/>");
    // A well-formed document whose first element is neither params nor fault is reported as
    // unknown, without values or warnings.
    unknown("other first child", "<methodResponse><result/></methodResponse>");
    message("comment first", "<methodResponse><!-- c --><params/></methodResponse>", {});
    QTest::newRow("processing instruction first")
        << QByteArray("<methodResponse><?pi x?><fault>" + faultStruct(code4) + "</fault>"
                      "</methodResponse>")
        << DecodedResponse::Fault << noValues << 4 << QString() << none;

    // A few dozen warnings, then one line for the rest.
    QStringList firstWarnings;
    QVariantList unreadableValues;
    // All 100 values are unknown, so all become invalid variants in the list. The first 32 are
    // logged one by one and the other 100 - 32 = 68 are counted in a closing line, which makes 33
    // messages.
    for (int i = 0; i < 100; ++i) {
        unreadableValues.append(QVariant());
        if (i < 32)
            firstWarnings.append(unknownType("x"));
    }
    // The explicit QVariant makes the hundred values one list, the value of the single param, and
    // not a hundred params.
    message("warnings bounded",
            responseWith("<value><array><data>" + QByteArray("<value><x/></value>").repeated(100)
                         + "</data></array></value>"),
            {QVariant(unreadableValues)},
            firstWarnings
                << QStringLiteral("Not shown: 68 more decoding warnings of the same response"));
    // Text is data, so unlike a comment or a processing instruction it is not skipped in the
    // search for the first child.
    unknown("text first", "<methodResponse>text<params/></methodResponse>");
}

void tst_Decoding::responses()
{
    QFETCH(QByteArray, body);
    QFETCH(DecodedResponse::Kind, kind);
    QFETCH(QVariant, values);
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);
    QFETCH(QStringList, warnings);

    const LogCapture log;
    const DecodedResponse decoded = decodeResponse(body);
    QCOMPARE(decoded.kind, kind);
    QCOMPARE(variantDump(decoded.parsed.values), variantDump(values));
    QCOMPARE(decoded.parsed.errorCode, errorCode);
    QCOMPARE(decoded.parsed.errorText, errorText);
    // Success follows from the kind: a fault or unknown markup is never one.
    QCOMPARE(decoded.parsed.success, kind == DecodedResponse::Message);
    QCOMPARE(log.warnings(), warnings);
    QCOMPARE(log.messages().size(), warnings.size());

    // The same body goes through the DOM parser, and the two questions asked of the document must
    // agree with the kind that decodeResponse() found. For unknown markup both have to answer no.
    const QDomDocument doc = parsed(body);
    QCOMPARE(Ostrel::looksLikeMessage(doc), kind == DecodedResponse::Message);
    QCOMPARE(Ostrel::looksLikeFault(doc), kind == DecodedResponse::Fault);
}

void tst_Decoding::invalidMarkup_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("parserError");
    QTest::addColumn<int>("errorLine");
    QTest::addColumn<int>("errorColumn");

    // Each Qt's parser words its messages, and counts columns, in its own way.
    const QString endOfFile = forQt(QStringLiteral("unexpected end of file"),
                                    QStringLiteral("Premature end of document."));
    const QString mismatch
        = forQt(QStringLiteral("tag mismatch"), QStringLiteral("Opening and ending tag mismatch."));
    QTest::newRow("empty") << QByteArray() << endOfFile << 1 << forQt(1, 0);
    // The second line has the eight characters of its tag. One parser reports the place after
    // them, 9, the other the last of them, 8.
    QTest::newRow("truncated") << QByteArray("<methodResponse>\n<params>") << endOfFile << 2
                               << forQt(9, 8);
    // The column is that of the bracket that closes the wrong end tag: 16 + 8 + 8 = 32. The next
    // row counts the same way, with 6 + 6 + 11 + 4 + 7 = 34.
    QTest::newRow("mismatched tag")
        << QByteArray("<methodResponse><params></param></methodResponse>") << mismatch << 1
        << forQt(32, 32);
    QTest::newRow("HTML error page") << QByteArray("<html><body>Bad Gateway<br></body></html>")
                                     << mismatch << 1 << forQt(34, 34);
    // The error is the body's own, where the scan kept white space before it.
    QTest::newRow("error after kept white space")
        << QByteArray("<r><params><param><value><string> </string></value></param>\n"
                      "<param><value><string> </string></value></parm></params></r>")
        << mismatch << 2 << forQt(47, 47);

    const QString undeclared = QStringLiteral("reference to an undeclared entity");
    // The column is that of the ampersand: the value starts at 32, its two opening tags take 15
    // characters, "a" stands at 47 and the reference at 48.
    QTest::newRow("undeclared entity")
        << responseWith("<value><string>a&foo;b</string></value>") << undeclared << 1 << 48;
    // Columns start again on each line: 14 characters of tags, "x" at 15, a blank at 16 and the
    // reference at 17.
    QTest::newRow("undeclared entity, second line")
        << QByteArray("<r><params>\n<param><value>x &nbsp;</value></param></params></r>")
        << undeclared << 2 << 17;
    // A reference never puts into the text what XML cannot carry.
    for (const char *reference : {"&#0;", "&#x1;", "&#xD800;", "&#xFFFE;", "&#x110000;"}) {
        // The expected text shows the character number in upper case, filled up to four digits.
        // For "&#x1;" cutting three characters in front and one behind leaves "1", shown as 0001;
        // "&#0;" leaves nothing, shown as 0000; 110000 is longer and stays whole. D800 is half of
        // a surrogate pair, and 110000 lies beyond the last Unicode character.
        QTest::addRow("reference %s", reference)
            << responseWith("<value><string>a" + QByteArray(reference) + "</string></value>")
            << QStringLiteral("a reference to character U+%1 is not allowed")
                   .arg(QString::fromLatin1(reference).mid(3).chopped(1).toUpper().rightJustified(
                       4, QLatin1Char('0')))
            << 1 << 48;
    }
    // One parser reads the first, another the last, a third refuses it.
    QTest::newRow("encoding named twice")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" encoding=\"ISO-8859-1\"?>"
                      "<methodResponse><params><param><value>\xc3\xa9</value></param></params>"
                      "</methodResponse>")
        << QStringLiteral("the XML declaration names its encoding twice") << 1 << 38;
    // The column counts characters, not bytes: 22 of tags, one accented letter at 23, the
    // reference at 24. Counted in bytes the place would be about twice as far along.
    QTest::newRow("undeclared entity, UTF-16")
        << Ostrel::TextCodec("UTF-16LE")
               .encode(QStringLiteral(
                   "<r>\n<params><param><value>\u00e9&x;</value></param></params></r>"))
        << undeclared << 2 << 24;
}

void tst_Decoding::invalidMarkup()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, parserError);
    QFETCH(int, errorLine);
    QFETCH(int, errorColumn);

    const DecodedResponse decoded = decodeResponse(body);
    // Markup that cannot be parsed is a kind of its own, apart from well-formed markup of unknown
    // meaning. The message and position must reach the caller unchanged.
    QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
    QCOMPARE(decoded.parserError, parserError);
    QCOMPARE(decoded.errorLine, errorLine);
    QCOMPARE(decoded.errorColumn, errorColumn);
}

// An independent writer: Python's xmlrpc.client.dumps, as a Python server answers.
void tst_Decoding::pythonResponses_data()
{
    QTest::addColumn<QString>("python"); // an expression for dumps()' first argument
    QTest::addColumn<DecodedResponse::Kind>("kind");
    QTest::addColumn<QVariant>("values");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorText");

    // The expression is a tuple of one, which dumps() demands for a response. The doubled
    // backslashes leave the escapes to Python and keep the script ASCII. Python breaks base64
    // after 76 characters; the 60 bytes, 00 to 3b, take 80, so the data spans two lines. Its
    // datetime has no zone and is therefore expected as local time.
    QTest::newRow("values")
        << QStringLiteral(
               "({'text': 'Gr\\u00fc\\u00dfe <&> ]]>', 'empty': '', 'int': -2147483648, "
               "'double': 3.14159265358979, 'bool': True, 'bytes': x.Binary(bytes(range(60))), "
               "'when': datetime.datetime(2024, 5, 17, 8, 30, 0), "
               "'list': [1, [2.5, []], {}], 'nested': {'b': 'x', 'a': 1}},)")
        << DecodedResponse::Message
        << QVariant(QVariantList{
               map({{QStringLiteral("bool"), true},
                    {QStringLiteral("bytes"),
                     QByteArray::fromHex(
                         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b")},
                    {QStringLiteral("double"), 3.14159265358979},
                    {QStringLiteral("empty"), QString()},
                    {QStringLiteral("int"), std::numeric_limits<int>::min()},
                    {QStringLiteral("list"),
                     QVariantList{1, QVariantList{2.5, QVariantList()}, QVariantMap()}},
                    {QStringLiteral("nested"),
                     map({{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}})},
                    {QStringLiteral("text"), QStringLiteral("Gr\u00fc\u00dfe <&> ]]>")},
                    {QStringLiteral("when"), local(2024, 5, 17, 8, 30, 0)}})})
        << -1 << QString();
    // The blanks and the two short keys show that white space survives from a writer that does not
    // mark it in any way.
    QTest::newRow("nil and white space")
        << QStringLiteral("([None, ' \\t\\n ', {' ': 1, '': 2}],)") << DecodedResponse::Message
        << QVariant(
               QVariantList{QVariantList{QVariant::fromValue(nullptr), QStringLiteral(" \t\n "),
                                         map({{QStringLiteral(" "), 1}, {QString(), 2}})}})
        << -1 << QString();
    // Given a Fault, dumps() writes a fault response. The "<" in the text is escaped on the way
    // and must come back as a plain character.
    QTest::newRow("fault") << QStringLiteral("x.Fault(-32601, 'No method \"a<b\"')")
                           << DecodedResponse::Fault << QVariant(QVariantList()) << -32601
                           << QStringLiteral("No method \"a<b\"");
}

void tst_Decoding::pythonResponses()
{
    QFETCH(QString, python);
    QFETCH(DecodedResponse::Kind, kind);
    QFETCH(QVariant, values);
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);

    // The row's expression replaces %1 in a script that writes the bytes to the binary standard
    // output, so that no newline or encoding conversion alters them. Without allow_none, dumps()
    // would raise an error for None.
    const PythonRun run = runPython(
        QStringLiteral("import sys, datetime, xmlrpc.client as x\n"
                       "sys.stdout.buffer.write(x.dumps(%1, methodresponse=True, allow_none=True)"
                       ".encode())\n")
            .arg(python));
    // A script that did not run or failed is reported here, before its output could be mistaken
    // for a decoding error.
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);

    // Started after Python has run, so that the count of messages at the end covers the decoding
    // alone. An answer from Python must not cause any.
    const LogCapture log;
    const DecodedResponse decoded = decodeResponse(run.output);
    QCOMPARE(decoded.kind, kind);
    QCOMPARE(variantDump(decoded.parsed.values), variantDump(values));
    QCOMPARE(decoded.parsed.errorCode, errorCode);
    QCOMPARE(decoded.parsed.errorText, errorText);
    QCOMPARE(log.messages().size(), 0);
}

// Runs the slots under a QCoreApplication, without any need for a display. The moc output is
// included below because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Decoding)
#include "tst_decoding.moc"
