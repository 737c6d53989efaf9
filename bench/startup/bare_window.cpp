// The yardstick for the launcher's start-up: a bare main window with a tab
// widget and a web view, reporting its first paint through the launcher's own
// probe so that both are measured the same way.
#include "app/StartupProbe.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QWebView>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    StartupProbe probe;
    QMainWindow window;
    window.setFixedSize(802, 643);
    auto* tabs = new QTabWidget(&window);
    auto* news = new QWebView;
    tabs->addTab(news, QStringLiteral("Simulate"));
    window.setCentralWidget(tabs);
    const QByteArray url = qgetenv("VELORIN_WEB_URL");
    if (!url.isEmpty())
        news->load(QUrl(QString::fromLatin1(url)));

    probe.watchFirstPaint(&window);
    window.show();
    return app.exec();
}
