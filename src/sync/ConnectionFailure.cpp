/*
 * Turns a transport's disconnect event into the line the user reads and a flag saying whether the
 * relay could not be reached at all. The socket error code picks one fixed reason. The text then
 * joins a fixed prefix, that reason and, when the event carries one, its own error text in
 * parentheses.
 */
#include "sync/ConnectionFailure.h"

#include <QAbstractSocket>

namespace ConnectionFailure {

Reason describe(const TransportEvent &event)
{
    Reason r;
    QString why;
    // Only a refused connection, an unknown host, a timeout, or a network or temporary error sets
    // unreachable. TLS, proxy, remote-close and any other codes leave it false.
    switch (QAbstractSocket::SocketError(event.socketError)) {
    case QAbstractSocket::ConnectionRefusedError:
        why = QStringLiteral("サーバが動いていないか、ポートが違います");
        r.unreachable = true;
        break;
    case QAbstractSocket::HostNotFoundError:
        why = QStringLiteral("サーバ名が見つかりません");
        r.unreachable = true;
        break;
    case QAbstractSocket::SocketTimeoutError:
        why = QStringLiteral("サーバが時間内に応答しません");
        r.unreachable = true;
        break;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        why = QStringLiteral("ネットワークに接続できません");
        r.unreachable = true;
        break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        why = QStringLiteral("安全な接続(TLS)を確立できません。証明書か wss:// の指定を確認してください");
        break;
    case QAbstractSocket::RemoteHostClosedError:
        why = QStringLiteral("サーバが接続を閉じました");
        break;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        why = QStringLiteral("プロキシ経由で接続できません");
        break;
    default:
        why = QStringLiteral("サーバとの接続に失敗しました");
        break;
    }
    r.text = QStringLiteral("接続できません: ") + why;
    // An event with empty error text gets no parentheses, only prefix and reason.
    if (!event.error.isEmpty())
        r.text += QStringLiteral("(") + event.error + u')';
    return r;
}

} // namespace ConnectionFailure
