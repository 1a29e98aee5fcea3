// Plays the user's browser for the end-to-end tests, started by xdg-open as $BROWSER with the
// authorization URL: it fetches that URL from the auth stand-in (loopback only) without following
// the redirect, then starts the program with the redirect's Location, as a desktop hands a
// "plumetta:" link over. It inherits the environment of the copy that opened it.
#include "platform/Network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: standin_browser <url>\n");
        return 2;
    }
    const QUrl url(args.at(1), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "standin_browser: refusing %s\n", qPrintable(args.at(1)));
        return 2;
    }
    QNetworkReply *reply = Network::shared().get(Network::request(url, 20000));
    int code = 1;
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        const QByteArray location = reply->rawHeader("Location");
        reply->deleteLater();
        if (location.isEmpty()) {
            std::fprintf(stderr, "standin_browser: no redirect from %s\n", qPrintable(url.toString()));
            app.exit(1);
            return;
        }
        // The hand-over: a second start of the program passes the URL to the running copy and ends.
        code = QProcess::execute(QStringLiteral(PLUMETTA_BINARY), {QString::fromUtf8(location)});
        app.exit(code == 0 ? 0 : 1);
    });
    return app.exec();
}
