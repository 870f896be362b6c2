#pragma once

// What Qt 5 and Qt 6 spell differently, each behind one small helper, so that the library,
// its tools and its tests read the same for both and the library's version tests all sit
// here.

#include <QByteArray>
#include <QDomDocument>
#include <QLibraryInfo>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#include <QStringEncoder>
#else
#include <QTextCodec>
#endif

namespace Ostrel {

// The id of the meta-type registered under name (as moc and Q_DECLARE_METATYPE spell it);
// 0 when there is none.
inline int metaTypeIdOf(const char *name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::fromName(name).id();
#else
    return QMetaType::type(name);
#endif
}

// The name of a meta-type id; null for an id that names no type.
inline const char *metaTypeName(int id)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::isRegistered(id) ? QMetaType(id).name() : nullptr;
#else
    return QMetaType::typeName(id);
#endif
}

// The meta-object of the class that a meta-type id points to; null for other types.
inline const QMetaObject *metaObjectOfType(int id)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(id).metaObject();
#else
    return QMetaType::metaObjectForType(id);
#endif
}

// The folder of Qt's own catalogues (qtbase_de.qm and the like).
inline QString qtTranslationsFolder()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

// A variant's type id (QVariant::userType()), read inline: the encoder asks it of every
// value, and through QtCore it is a call, with Qt 6 one that builds a QMetaType.
inline int variantTypeId(const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.data_ptr().typeId();
#else
    return int(value.data_ptr().type);
#endif
}

// The address of the value that a variant holds, read inline (QVariant::constData() is a
// call into QtCore with Qt 5).
inline const void *variantStorage(const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.data_ptr().storage();
#else
    const QVariant::Private &d = value.data_ptr();
    return d.is_shared ? d.data.shared->ptr : static_cast<const void *>(&d.data.ptr);
#endif
}

// The value that a variant of T's type id holds, by reference: what qvariant_cast<T> reads
// before it copies it.
template<typename T> const T &variantData(const QVariant &value)
{
    return *static_cast<const T *>(variantStorage(value));
}

// The type of a variant as Qt 5's debug stream writes QVariant::type(): "QVariant::" and
// the type's name, "QVariant::Invalid" for none. Every user type is QVariant::UserType
// there, shown by the name of the type with that number: the first one registered.
// The library's warnings name types this way with either Qt.
inline QByteArray variantTypeLabel(const QVariant &value)
{
    const int id = std::min(value.userType(), int(QMetaType::User));
    if (id == QMetaType::UnknownType)
        return QByteArrayLiteral("QVariant::Invalid");
    const char *name = metaTypeName(id);
    return QByteArrayLiteral("QVariant::") + (name ? name : "");
}

// Text in a named encoding (any name the platform's converters know, ICU's included).
class TextCodec
{
public:
    explicit TextCodec(const QByteArray &encoding)
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        : m_name(encoding)
#else
        : m_codec(QTextCodec::codecForName(encoding))
#endif
    { }

    bool isKnown() const
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        return QStringDecoder(m_name.constData()).isValid();
#else
        return m_codec != nullptr;
#endif
    }

    // Decodes bytes whole, a leading byte-order mark dropped; false when some bytes are not
    // valid in the encoding or end inside a sequence.
    bool decode(const QByteArray &bytes, QString *text) const
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QStringDecoder decoder(m_name.constData(), QStringConverter::Flag::Stateless);
        *text = decoder.decode(bytes);
        return !decoder.hasError();
#else
        QTextCodec::ConverterState state;
        *text = m_codec->toUnicode(bytes.constData(), bytes.size(), &state);
        return state.invalidChars == 0 && state.remainingChars == 0;
#endif
    }

    // The text encoded, without a byte-order mark.
    QByteArray encode(const QString &text) const
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QStringEncoder encoder(m_name.constData(), QStringConverter::Flag::Stateless);
        return encoder.encode(text);
#else
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        return m_codec->fromUnicode(text.constData(), text.size(), &state);
#endif
    }

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QByteArray m_name;
#else
    QTextCodec *m_codec;
#endif
};

// Parses content (text, or bytes that the parser decodes itself) into doc without
// namespace processing, white-space-only text dropped; on failure the parser's message and
// its line and column go to the pointers. The overloads with a namespace flag are
// deprecated from Qt 6.8; their replacement exists from 6.5.
template<typename Content>
bool parseDocument(QDomDocument *doc, const Content &content, QString *error, int *line,
                   int *column)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QDomDocument::ParseResult result = doc->setContent(content);
    *error = result.errorMessage;
    *line = int(result.errorLine);
    *column = int(result.errorColumn);
    return bool(result);
#else
    return doc->setContent(content, false, error, line, column);
#endif
}

} // namespace Ostrel
