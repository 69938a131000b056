/*
 * Creates sync credentials, turns them into and out of a pairing string and a JSON form, and
 * decides which endpoints a token may be sent to. generate() draws a random token and key and
 * derives the user id from the token. pairingString() builds a URL-shaped text and keeps it only
 * if fromPairingString() reads it back as equal credentials. fromPairingString() parses that text
 * by hand with the helpers above, refusing any malformed part. generate(), fromPairingString() and
 * fromJson() all fold the endpoint's scheme to lower case.
 */
#include "sync/CloudSyncCredentials.h"

#include "foundation/Crypto.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kScheme = QStringLiteral("narvelo-sync");
const QString kHost = QStringLiteral("v1");

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Strict standard Base64 with padding: the length is a multiple of 4 and every character
// is in the alphabet.
std::optional<QByteArray> strictBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Characters a query value may carry literally; everything else is percent-encoded, so
// "&", "=", "+" and "#" inside a value can never be taken for structure.
QString encodeQueryValue(const QString &value)
{
    // '%' itself is encoded as well, so percentDecode() gives back each value exactly.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral(":/?@!$'()*,;")));
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Percent-decodes `text`; nullopt for a malformed escape or bytes that are not UTF-8.
std::optional<QString> percentDecode(QStringView text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            // An escape needs two more characters: for "%4" at the end of the text, i + 2 equals
            // the size, and the text is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            if (high < 0 || low < 0)
                return std::nullopt;
            // Two hex digits give one byte; a multi-byte UTF-8 character is rebuilt from several
            // escapes before the whole is decoded below.
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(char(c.unicode()));
        }
    }
    const QString decoded = QString::fromUtf8(bytes);
    // fromUtf8() replaces bad sequences instead of failing, so the round trip detects them: "%FF"
    // alone becomes a replacement character whose UTF-8 is not the byte 0xFF.
    if (decoded.toUtf8() != bytes)
        return std::nullopt;
    return decoded;
}

// Characters a URL can hold literally; a string with anything else is no URL.
bool isUrlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return QStringView(u"\"<>\\^`{|}").indexOf(c) < 0;
}

} // namespace

QString CloudSyncCredentials::withLowerCaseScheme(const QString &endpoint)
{
    const qsizetype colon = endpoint.indexOf(u':');
    // With no colon, or one at the very start, there is no scheme, and the text is returned
    // unchanged.
    if (colon <= 0)
        return endpoint;
    const QStringView scheme = QStringView(endpoint).left(colon);
    for (QChar c : scheme) {
        // Only a scheme's own characters; anything else means there is no scheme to fold.
        if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return endpoint;
    }
    return scheme.toString().toLower() + endpoint.mid(colon);
}

CloudSyncCredentials CloudSyncCredentials::generate(const QString &endpoint)
{
    CloudSyncCredentials c;
    c.endpoint = withLowerCaseScheme(endpoint);
    // 32 bytes are 256 bits, and 256 / 6 rounded up gives 43 unpadded Base64 characters.
    c.token = base64Url(Crypto::randomBytes(32));
    c.userId = QString::fromLatin1(Crypto::sha256(c.token.toUtf8()).toHex());
    c.keyData = Crypto::randomBytes(kKeySize);
    return c;
}

QString CloudSyncCredentials::pairingString() const
{
    const QUrl url = endpointUrl();
    if (!url.isValid() || url.isRelative())
        return QString();
    // The key skips encodeQueryValue(): its URL-safe alphabet of letters, digits, '-' and '_'
    // needs no escaping.
    const QString text = kScheme + QStringLiteral("://") + kHost + QStringLiteral("?ep=")
        + encodeQueryValue(endpoint) + QStringLiteral("&u=")
        + encodeQueryValue(userId) + QStringLiteral("&t=") + encodeQueryValue(token)
        + QStringLiteral("&k=") + base64Url(keyData);
    // A string the other device would refuse (an endpoint without a host, say) is no
    // pairing string: none is given rather than one that cannot be joined.
    if (fromPairingString(text) != *this)
        return QString();
    return text;
}

std::optional<CloudSyncCredentials> CloudSyncCredentials::fromPairingString(const QString &text)
{
    // Checking every character first also means percentDecode() only ever sees single-byte
    // characters here.
    for (QChar c : text) {
        if (!isUrlCharacter(c))
            return std::nullopt;
    }
    // scheme ":" "//" authority [path] ["?" query] ["#" fragment], compared as written.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || text.left(colon) != kScheme || text.mid(colon + 1, 2) != QLatin1String("//"))
        return std::nullopt;
    const qsizetype authorityStart = colon + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && text.at(authorityEnd) != u'/' && text.at(authorityEnd) != u'?'
           && text.at(authorityEnd) != u'#')
        ++authorityEnd;
    QStringView authority = QStringView(text).mid(authorityStart, authorityEnd - authorityStart);
    // User info up to the last '@' and a port from the first ':' are dropped before comparing, so
    // "x@v1:443" compares as "v1".
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    if (const qsizetype port = authority.indexOf(u':'); port >= 0)
        authority = authority.left(port);
    if (authority != kHost)
        return std::nullopt;

    // A "?" after the "#" belongs to the fragment: such a string has no query.
    const qsizetype question = text.indexOf(u'?', authorityEnd);
    const qsizetype fragment = text.indexOf(u'#', authorityEnd);
    // For a text ending in "v1#a?b", the only '?' follows the '#', so the text is refused.
    if (question < 0 || (fragment >= 0 && fragment < question))
        return std::nullopt;
    qsizetype queryEnd = text.indexOf(u'#', question);
    if (queryEnd < 0)
        queryEnd = text.size();
    const QStringView query = QStringView(text).mid(question + 1, queryEnd - question - 1);

    // The first item of each name wins; an item without "=" has no value.
    QHash<QString, std::optional<QString>> items;
    // For "ep=a&ep=b" the endpoint is "a". A lone "k" gives the key no value, and the check below
    // refuses it.
    for (QStringView item : query.split(u'&')) {
        const qsizetype eq = item.indexOf(u'=');
        const auto name = percentDecode(eq < 0 ? item : item.left(eq));
        if (!name)
            return std::nullopt;
        std::optional<QString> value;
        if (eq >= 0) {
            value = percentDecode(item.mid(eq + 1));
            if (!value)
                return std::nullopt;
        }
        if (!items.contains(*name))
            items.insert(*name, value);
    }
    // A name that never appeared gives an empty optional, the same as a name without "=".
    auto valueOf = [&items](const char *name) { return items.value(QLatin1String(name)); };

    const auto ep = valueOf("ep");
    if (!ep)
        return std::nullopt;
    const QString endpointText = withLowerCaseScheme(*ep);
    const QUrl endpoint(endpointText, QUrl::StrictMode);
    if (!endpoint.isValid() || !isSecureEndpoint(endpoint))
        return std::nullopt;
    const auto u = valueOf("u");
    const auto t = valueOf("t");
    const auto k = valueOf("k");
    if (!u || u->isEmpty() || !t || t->isEmpty() || !k)
        return std::nullopt;
    QString keyText = *k;
    // The key arrives as unpadded URL-safe Base64. Mapping '-' and '_' back and padding to a
    // multiple of 4 lets strictBase64() check it: 32 bytes arrive as 43 characters and get one
    // '='.
    keyText.replace(u'-', u'+').replace(u'_', u'/');
    while (keyText.size() % 4 != 0)
        keyText.append(u'=');
    const auto key = strictBase64(keyText);
    if (!key || key->size() != kKeySize)
        return std::nullopt;
    return CloudSyncCredentials{endpointText, *u, *t, *key};
}

QByteArray CloudSyncCredentials::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("endpoint"), endpoint);
    o.insert(QStringLiteral("userId"), userId);
    o.insert(QStringLiteral("token"), token);
    // The key is written as padded standard Base64, because fromJson() reads it with
    // strictBase64() and no translation.
    o.insert(QStringLiteral("keyData"), QString::fromLatin1(keyData.toBase64()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<CloudSyncCredentials> CloudSyncCredentials::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue ep = o.value(QStringLiteral("endpoint"));
    const QJsonValue user = o.value(QStringLiteral("userId"));
    const QJsonValue token = o.value(QStringLiteral("token"));
    const QJsonValue key = o.value(QStringLiteral("keyData"));
    if (!ep.isString() || !user.isString() || !token.isString() || !key.isString())
        return std::nullopt;
    const QUrl endpoint(ep.toString(), QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.isRelative())
        return std::nullopt;
    const auto keyData = strictBase64(key.toString());
    if (!keyData)
        return std::nullopt;
    // The endpoint is parsed as written but kept with its scheme folded, as the other constructors
    // keep it.
    return CloudSyncCredentials{withLowerCaseScheme(ep.toString()), user.toString(), token.toString(), *keyData};
}

bool CloudSyncCredentials::isSecureEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("wss"))
        return true;
    if (url.scheme() != QLatin1String("ws"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
