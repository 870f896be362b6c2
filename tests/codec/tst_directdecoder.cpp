// The direct response path against the DOM path: what it takes it decodes exactly as the
// DOM path does, and everything else it hands over without a trace.

#include "directdecoder_p.h"
#include "domdecoder_p.h"
#include "logcapture.h"
#include "variantdump.h"

#include <QtTest>

using Ostrel::decodeDirectly;

namespace {

// Puts the given markup inside the params element of a whole response. The declaration names no
// encoding, so XML readers take the bytes as UTF-8, and the hex escapes in rows that use this
// helper are UTF-8 sequences.
QByteArray response(const QByteArray &params)
{
    return "<?xml version=\"1.0\"?>\n<methodResponse><params>" + params
        + "</params></methodResponse>\n";
}

// Adds the param element but no value element, so a row can put comments, text or a wrong child in
// its place.
QByteArray param(const QByteArray &value)
{
    return "<param>" + value + "</param>";
}

// text in UTF-16, little-endian, without a byte-order mark.
QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    // The low byte goes first: U+00E9 becomes E9 00 and '<' becomes 3C 00. Without a mark in
    // front, the zero bytes are what a reader has to recognise the encoding by.
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return bytes;
}

// levels nested arrays around an int, as one parameter.
QByteArray nested(int levels)
{
    // Each level opens three elements (value, array, data) and the core adds two (value, int).
    // With the root, params and param around them, nested(10) is 3 + 30 + 2 = 35 elements deep,
    // the sum the limits in nesting_data() are built from.
    return response(param(QByteArray("<value><array><data>").repeated(levels)
                          + "<value><int>7</int></value>"
                          + QByteArray("</data></array></value>").repeated(levels)));
}

} // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data added. The rows hold
// whole bodies and no expected values: for taken bodies the DOM path supplies the expectation at
// run time.
class tst_DirectDecoder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void takes_data();
    void takes();
    void handsOver_data();
    void handsOver();
    void nesting_data();
    void nesting();
    void nothingCarriedOver();
};

void tst_DirectDecoder::takes_data()
{
    QTest::addColumn<QByteArray>("body");

    // The base64 text is broken by a line feed and still has to give the bytes 00 01 02 FF. The
    // string joins plain text, references and a CDATA section into one value, "a & <b> <c>".
    QTest::newRow("scalars") << response(
        param("<value><int>-3</int></value>") + param("<value><i4>2147483647</i4></value>")
        + param("<value><double>2.5e3</double></value>")
        + param("<value><boolean>1</boolean></value>")
        + param("<value><base64>AAEC\n/w==</base64></value>")
        + param("<value><dateTime.iso8601>20240517T08:30:00</dateTime.iso8601></value>")
        + param("<value><string>a &amp; &lt;b&gt; <![CDATA[<c>]]></string></value>"));
    QTest::newRow("type names in any case") << response(
        param("<value><INT>1</INT></value>") + param("<value><String>s</String></value>"));
    // The body declares no namespace for the ex prefix, so the prefixed names have to be accepted
    // as they are written. -9000000000 does not fit 32 bits, so the i8 value needs the wider type.
    QTest::newRow("extensions") << response(
        param("<value><i8>-9000000000</i8></value>") + param("<value><EX:I8>7</EX:I8></value>")
        + param("<value><nil/></value>") + param("<value><ex:nil/></value>")
        + param("<value><boolean>TRUE</boolean></value>") + param("<value><int> 5 </int></value>"));
    // Blank text between elements is layout, but here it is the whole content of a value, a string
    // or a name and has to survive. The struct has two distinct members, one named by a single
    // space and one by the empty string.
    QTest::newRow("white space kept as the whole content")
        << response(param("<value> \t\n </value>") + param("<value><string> </string></value>")
                    + param("<value><STRING>\t</STRING></value>")
                    + param("<value><struct><member><name> </name><value/></member>"
                            "<member><name></name><value/></member></struct></value>"));
    // A value without a type element is a string, and so are its empty forms, including one whose
    // content is an empty CDATA section.
    QTest::newRow("untyped and empty values")
        << response(param("<value>plain</value>") + param("<value/>") + param("<value></value>")
                    + param("<value><![CDATA[]]></value>") + param("<value><string/></value>"));
    // Blank text stands here next to other content, within a string and around one. What is left
    // of it is whatever the DOM path leaves, which is why the row states no expected text.
    QTest::newRow("white space dropped as the DOM drops it")
        << response(param("<value>\n <string> <![CDATA[ ]]> </string>\n</value>")
                    + param("<value><string> a </string></value>"));
    // U+00A0, U+3000, U+2028, U+2029, U+0085, U+1680, U+2000.
    QTest::newRow("other blanks kept as the whole content") << response(
        param("<value><string>\xc2\xa0 </string></value>") + param("<value>\xe3\x80\x80</value>")
        + param("<value><struct><member><name>\xe2\x80\xa8</name><value>"
                "\xe2\x80\xa9</value></member></struct></value>")
        + param("<value><string>\xc2\x85\xe1\x9a\x80\xe2\x80\x80</string></value>"));
    // An array without any child is taken as well as one with an empty data element. An array
    // whose child is something other than data is handed over; see "array without data" below.
    QTest::newRow("arrays") << response(
        param("<value><array><data><value><int>1</int></value><value><array><data/></array></value>"
              "<value><array/></value></data></array></value>"));
    // The member b comes twice, first as the int 1 and then as the string "2", so both paths have
    // to agree on which one stays and on the names " " and "" beside it.
    QTest::newRow("structs") << response(param(
        "<value><struct><member><name>b</name><value><int>1</int></value></member>"
        "<member><name>a</name><value/></member><member><name>b</name><value>2</value></member>"
        "<member><name> </name><value/></member><member><name/><value/></member>"
        "</struct></value>"));
    QTest::newRow("indented, CR LF between elements")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<methodResponse>\r\n"
                      "<params>\r\n<param>\r\n<value><string>one</string></value>\r\n</param>\r\n"
                      "</params>\r\n</methodResponse>\r\n");
    // The root's name is not looked at, only what is inside it, which lets the short bodies below
    // use r as their root.
    QTest::newRow("no declaration, other root")
        << QByteArray("<r><params><param><value>x</value></param></params></r>");
    QTest::newRow("empty params") << response(QByteArray());
    QTest::newRow("fault") << QByteArray(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int>"
        "</value></member><member><name>faultString</name><value><string>Too many</string>"
        "</value></member></struct></value></fault></methodResponse>");
    // A fault is decoded even when its value is a plain string without faultCode and faultString.
    QTest::newRow("fault not a struct")
        << QByteArray("<methodResponse><fault><value>oops</value></fault></methodResponse>");
    // The first two numbers lie just outside 32 bits: 2^32, and one below the smallest int. The
    // literal is split after \xa0 because a hex escape takes in all hex digits that follow, and
    // would swallow the 42.
    QTest::newRow("integers beyond 32 bits, numbers in other blanks") << response(
        param("<value><int>4294967296</int></value>") + param("<value><i4>-2147483649</i4></value>")
        + param("<value><int>\xc2\xa0"
                "42</int></value>")
        + param("<value><double>1.5\xe2\x80\xa8</double></value>"));
    // Type elements may stand in data without a value around them, also mixed with ordinary value
    // elements.
    QTest::newRow("type elements directly in an array's data")
        << response(param("<value><array><data><array><data><int>1</int></data></array>"
                          "<STRING>s</STRING><nil/><value>v</value><struct/></data></array>"
                          "</value>"));
    // E9 followed by '<' is not valid UTF-8, so this body can be read only if the declared
    // encoding is honoured.
    QTest::newRow("Latin-1 declared") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><params><param><value>caf\xe9</value>"
        "</param></params></r>");
    QTest::newRow("UTF-16") << utf16(QStringLiteral("<r><params><param><value>\u00e9</value>"
                                                    "</param></params></r>"));
    // Between elements, comments and processing instructions are skipped. Next to text they are
    // not: "processing instruction before text" and "comment inside text" in handsOver_data() mark
    // the other side of that line.
    QTest::newRow("comments and processing instructions between elements")
        << QByteArray("<?xml version=\"1.0\"?><!-- c --><?pi x?><r><!-- c --><params><?pi?>")
            + param("<!-- c --><value><!--c--><int>1</int><?pi?></value><!-- c -->")
            + param("<value><struct><!--c--><member><!--c--><name>a</name><!--c--><value>b"
                    "</value><!--c--></member></struct></value>")
            + "</params><!-- c --></r><!-- c -->";
    // U+1F600 lies outside the BMP and has to become a surrogate pair. The CR written as &#13;
    // stays a CR, while a literal CR is subject to the line-end rule tested in the next row.
    QTest::newRow("character and entity references")
        << response(param("<value>&#x1F600;&#233;&#xe9;&lt;&gt;&amp;&quot;&apos;</value>")
                    + param("<value><string>a&#13;b</string></value>"));
    // XML turns CR LF and a lone CR into one LF, so the first value is "a\nb\nc". The rule holds
    // inside CDATA too, and for content that is nothing but a line end.
    QTest::newRow("CR and CR LF read as LF")
        << response(param("<value>a\r\nb\rc</value>") + param("<value><![CDATA[a\r\nb]]></value>")
                    + param("<value>\r\n</value>"));
    // Blank content is taken although the body has a reference in another value. Blank content
    // that is itself made of references is handed over, as the row "blank references" shows.
    QTest::newRow("blank content, references elsewhere in the body")
        << response(param("<value><string> </string></value>") + param("<value>&#65;</value>"));
    QTest::newRow("namespace on the root") << QByteArray(
        "<methodResponse xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\">"
        "<params><param><value><ex:i8>1</ex:i8></value></param></params></methodResponse>");
    // U+FEFF at the start of a text is content, unlike a mark at the start of the body, and both
    // of the pair have to be kept. The literal is split because the letter a is a hex digit and
    // would join the escape before it.
    QTest::newRow("U+FEFF, twice, at the start of texts") << response(
        param("<value>\xef\xbb\xbf\xef\xbb\xbf"
              "a</value>")
        + param("<value><struct><member><name>\xef\xbb\xbf\xef\xbb\xbf</name><value/></member>"
                "</struct></value>"));
    QTest::newRow("supplementary character, no references")
        << response(param("<value><string>\xf0\x9f\x98\x80</string></value>"));
}

void tst_DirectDecoder::takes()
{
    QFETCH(QByteArray, body);

    const LogCapture log;
    const std::optional<Ostrel::DecodedResponse> streamed = decodeDirectly(body);
    // QVERIFY leaves the function on failure, so the dereference below is not reached with an
    // empty optional.
    QVERIFY(streamed);
    // Checked before the DOM path runs, so that a warning from that path cannot be taken for one
    // of the direct path.
    QCOMPARE(log.warnings(), QStringList());
    QCOMPARE(responseDump(*streamed), responseDump(Ostrel::decodeResponseThroughDom(body)));
}

// Malformed bodies stand here beside well-formed ones whose shape the direct path does not handle.
// Both get the same answer, an empty optional, so the caller need not tell them apart.
void tst_DirectDecoder::handsOver_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not well-formed") << response(param("<value><int>1</value>"));
    QTest::newRow("truncated") << QByteArray("<methodResponse><params><param>");
    QTest::newRow("document type") << QByteArray("<!DOCTYPE r><r><params/></r>");
    QTest::newRow("processing instruction before text")
        << response(param("<value><?pi?>x</value>"));
    QTest::newRow("comment inside text")
        << response(param("<value><string>a<!--c-->b</string></value>"));
    // XML allows the declaration only at the very start of a document, so a single space before it
    // makes the body malformed.
    QTest::newRow("declaration after white space")
        << QByteArray(" <?xml version=\"1.0\"?><r><params/></r>");
    QTest::newRow("encoding given twice") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"utf-8\" encoding=\"ISO-8859-1\"?><r><params/></r>");
    QTest::newRow("reference in the declaration")
        << QByteArray("<?xml version=\"1.0&?><r><params/></r>");
    QTest::newRow("markup in an attribute value") << QByteArray("<r a=\"<\"><params/></r>");
    QTest::newRow("version 1.1") << QByteArray("<?xml version=\"1.1\"?><r><params/></r>");
    QTest::newRow("reference to a forbidden character")
        << response(param("<value>&#0;</value>") + param("<value>&#xFFFE;</value>"));
    QTest::newRow("two hyphens in a comment") << response("<!-- a -- b -->");
    QTest::newRow("undeclared entity") << response(param("<value>a&foo;b</value>"));
    QTest::newRow("unknown type") << response(param("<value><bigdecimal>1</bigdecimal></value>"));
    // The number is 2^64, one more than 64 bits can hold. The int 2^32 in takes_data() is still
    // taken, so the limit is not that of a 32-bit int.
    QTest::newRow("unreadable int")
        << response(param("<value><int>18446744073709551616</int></value>"));
    QTest::newRow("unknown type in an array's data")
        << response(param("<value><array><data><bigdecimal>1</bigdecimal></data></array></value>"));
    QTest::newRow("unreadable i8") << response(param("<value><i8>x</i8></value>"));
    QTest::newRow("unreadable double") << response(param("<value><double>x</double></value>"));
    QTest::newRow("unreadable boolean") << response(param("<value><boolean>yes</boolean></value>"));
    QTest::newRow("unreadable date-time")
        << response(param("<value><dateTime.iso8601>soon</dateTime.iso8601></value>"));
    // XML 1.0 excludes U+0001 even when it is written as a reference.
    QTest::newRow("reference to a control character")
        << response(param("<value><string>a&#1;</string></value>"));
    QTest::newRow("reference to a control character between elements")
        << response("&#11;" + param("<value/>"));
    QTest::newRow("a tag of many attributes")
        << QByteArray("<r" + QByteArray(" a=''").repeated(17) + "><params/></r>");
    // The digits after &#x must be hex digits and X is not one. A number parser that accepts a 0X
    // prefix would read F600 here and let the reference pass.
    QTest::newRow("malformed character reference")
        << response(param("<value><string>&#x0XF600;</string></value>"));
    QTest::newRow("blank references")
        << response(param("<value><string>&#160;&#32;</string></value>"));
    // U+0130 lower-cases to "i" and a combining dot: an unknown type.
    QTest::newRow("non-ASCII type name")
        << response(param("<value><\xc4\xb0nt>3</\xc4\xb0nt></value>"));
    QTest::newRow("text beside the type") << response(param("<value>x<int>1</int></value>"));
    QTest::newRow("text after the type") << response(param("<value><int>1</int>x</value>"));
    // An empty CDATA section adds no characters, yet before a type element it is enough to hand
    // the body over. As the sole content of a value it is taken.
    QTest::newRow("CDATA before the type")
        << response(param("<value><![CDATA[]]><int>1</int></value>"));
    QTest::newRow("element inside a scalar")
        << response(param("<value><string>a<b/></string></value>"));
    QTest::newRow("two type elements")
        << response(param("<value><int>1</int><int>2</int></value>"));
    QTest::newRow("param without value") << response("<param/>");
    QTest::newRow("other param name") << response("<p><value>x</value></p>");
    QTest::newRow("array without data")
        << response(param("<value><array><value>1</value></array></value>"));
    // A member is taken only as one name followed by one value. This row and the next three change
    // the order, leave one out or repeat the name.
    QTest::newRow("value before name") << response(
        param("<value><struct><member><value>1</value><name>a</name></member></struct></value>"));
    QTest::newRow("member without name")
        << response(param("<value><struct><member><value>1</value></member></struct></value>"));
    QTest::newRow("member without value")
        << response(param("<value><struct><member><name>a</name></member></struct></value>"));
    QTest::newRow("name repeated") << response(param("<value><struct><member><name>a</name>"
                                                     "<name>b</name><value>1</value></member>"
                                                     "</struct></value>"));
    // Attributes are accepted on the root, as for the namespace in takes_data(), but not on the
    // elements below it.
    QTest::newRow("attribute below the root")
        << response(param("<value kind=\"x\"><string>s</string></value>"));
    // QXmlStreamReader takes control characters in names, Qt 5's DOM parser does not.
    QTest::newRow("control character in an attribute name")
        << QByteArray("<r a\x0c=\"1\"><params/></r>");
    // Type names match in any case, but params does not.
    QTest::newRow("PARAMS") << QByteArray("<r><PARAMS/></r>");
    QTest::newRow("unknown kind") << QByteArray("<r><result/></r>");
    QTest::newRow("fault after params") << QByteArray("<r><params/><fault/></r>");
    QTest::newRow("NUL") << response(param(QByteArray("<value>a\0b</value>", 15)));
    // The pre-parse check refuses these before the DOM's parser sees them.
    QTest::newRow("invalid UTF-8") << response(param("<value>a\xff b</value>"));
    // C0 AF spells '/' in two bytes where one is enough, which UTF-8 forbids. The next row spells
    // the surrogate U+D800, and the one after stops before the third byte of its sequence.
    QTest::newRow("overlong UTF-8") << response(param("<value>\xc0\xafx</value>"));
    QTest::newRow("UTF-8 of a surrogate") << response(param("<value>\xed\xa0\x80</value>"));
    QTest::newRow("truncated UTF-8") << response(param("<value>\xe2\x82</value>"));
    QTest::newRow("control character") << response(param("<value>a\x01b</value>"));
    QTest::newRow("U+FFFE") << response(param("<value>\xef\xbf\xbe</value>"));
    QTest::newRow("attribute given twice on the root")
        << QByteArray("<r a=\"1\" a=\"2\"><params/></r>");
}

void tst_DirectDecoder::handsOver()
{
    QFETCH(QByteArray, body);

    const LogCapture log;
    // The optional has to be empty and the log too: reporting on a body is left to whoever reads
    // it next.
    QVERIFY(!decodeDirectly(body));
    QCOMPARE(log.warnings(), QStringList());
}

void tst_DirectDecoder::nesting_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("limit");

    // The root, params, param, then three levels a value, and the innermost value and int.
    QTest::newRow("at the limit") << 10 << 3 + 3 * 10 + 2;
    // The body is 35 elements deep and the limit is 34, so the innermost int alone exceeds it.
    QTest::newRow("one beyond") << 10 << 3 + 3 * 10 + 1;
    // Solves 3 + 3 * levels + 2 <= limit for the largest whole number of levels. The division
    // rounds down, so up to two levels of the limit can stay unused: a limit of 100 would give 31
    // levels and a depth of 98.
    QTest::newRow("default limit, deepest accepted")
        << (Ostrel::ResponseNestingLimit - 5) / 3 << Ostrel::ResponseNestingLimit;
    // 5000 levels make 15005 nested elements.
    QTest::newRow("default limit, far beyond") << 5000 << Ostrel::ResponseNestingLimit;
}

void tst_DirectDecoder::nesting()
{
    QFETCH(int, levels);
    QFETCH(int, limit);

    const QByteArray body = nested(levels);
    const std::optional<Ostrel::DecodedResponse> streamed = decodeDirectly(body, limit);
    // Exceeding the limit is no reason to hand over: the direct path has to return a result there
    // too, and the dumps have to match with the same limit given to both paths.
    QVERIFY(streamed);
    QCOMPARE(responseDump(*streamed), responseDump(Ostrel::decodeResponseThroughDom(body, limit)));
}

// A document type is never read: nothing it declares reaches a later body.
void tst_DirectDecoder::nothingCarriedOver()
{
    // The order of these two calls is the test. Had the entity declared here outlived the call,
    // the second body would decode to "aaa" instead of being handed over for an undeclared entity.
    QVERIFY(!decodeDirectly("<!DOCTYPE r [<!ENTITY a \"aaa\">]><r><params/></r>"));
    QVERIFY(!decodeDirectly(response(param("<value>&a;</value>"))));
}

// The main function creates no GUI application, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DirectDecoder)
#include "tst_directdecoder.moc"
