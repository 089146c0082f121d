#pragma once
// The HTTP service on Qt's HTTP library (its parser, its WebSocket upgrade):
// the page and its assets at /, the read-only API under /api/v1/, the event
// stream's upgrade at /api/v1/events, the metrics at /metrics, and the
// commands (POST, with the station's token as "Authorization: Bearer ...").
// Each request is checked against the service's limits before it is served
// (a line or a body over kMostLineBytes: 414, 431, 413), and a connection
// that asked to close is closed after its answer.
#include <QByteArray>
#include <QtHttpServer/QAbstractHttpServer>
#include <functional>
#include <map>
#include <string>

#include "station/service/ApiJson.h"
#include "station/service/CommandDesk.h"
#include "station/service/ConnectionGuard.h"
#include "station/service/ServiceSource.h"

namespace station::service {

class HttpFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    /// `metrics` gives the exposition at each scrape.
    HttpFront(ServiceSource& source, ConnectionGuard& guard, CommandDesk& desk, std::function<std::string()> metrics,
              QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Reply {
        int status = 200;
        QByteArray type = "application/json";
        QByteArray body;
        QByteArray allow;  // for 405
        bool close = false;
    };
    Reply Route(const QHttpServerRequest& request, QTcpSocket* socket);
    Reply Read(const std::vector<std::string>& path, const QHttpServerRequest& request);
    Reply Command(const std::vector<std::string>& path, const QHttpServerRequest& request, QTcpSocket* socket);
    Reply Error(int status, const char* code, const std::string& text);
    void Send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);

    ServiceSource& source_;
    ConnectionGuard& guard_;
    CommandDesk& desk_;
    std::function<std::string()> metrics_;
    std::map<std::string, std::pair<QByteArray, QByteArray>> assets_;  // path: type, bytes
    FixtureTexts fixtureTexts_;
};

}  // namespace station::service
