// A launcher without its window, for the tests that kill it, fill its disk
// or take its folders away: it starts as the launcher does (the data path,
// settings and build number of the install around its working folder, the
// services of the environment) and runs one flow as the window's buttons do.
//
//   fault_driver update      the Update tab: the query, then "Download"
//   fault_driver mod URL...  links of the news strip, clicked in this order
//
// It logs in as the demo account without asking the account service. Every
// line of the update log and every prompt goes to standard output as it
// comes ("message: ...", "inform: text | informative", "ask: ..."); a
// question to retry is answered "no", one to go on (replace a package that is
// there already, as a link clicked again asks) "yes". Exit code 0 when the update arrived
// ("completed"), or was found whole on disk ("local"), or when every mod
// package arrived; 1 when the flow gave up; 2 on a usage error.
#include "controller/ControllerPrompts.h"
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>

namespace
{

void say(const QString& qstrLine)
{
    std::fputs(qPrintable(qstrLine + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class PrintedPrompts : public ControllerPrompts
{
public:
    void inform(const QString& qstrText, const QString& qstrInformativeText) override
    {
        say(QStringLiteral("inform: ") + qstrText + QStringLiteral(" | ") + qstrInformativeText);
        if (qstrText == QLatin1String("Successfully Mod Download"))
            modsArrived = true;
    }
    bool askRetry(const QString& qstrText, const QString& qstrInformativeText) override
    {
        say(QStringLiteral("ask: ") + qstrText + QStringLiteral(" | ") + qstrInformativeText);
        return false;
    }
    bool confirm(const QString& qstrText, const QString& qstrInformativeText) override
    {
        say(QStringLiteral("confirm: ") + qstrText + QStringLiteral(" | ") + qstrInformativeText);
        return true;
    }

    bool modsArrived = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Under a file size limit (where a test cannot give it a small disk) a
    // write past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || (args.first() != QLatin1String("update") && args.first() != QLatin1String("mod")))
    {
        std::fprintf(stderr, "usage: fault_driver update | fault_driver mod URL...\n");
        return 2;
    }

    LauncherModel model;
    LauncherController controller(model);
    PrintedPrompts prompts;
    controller.setPrompts(&prompts);
    if (!controller.Initialize())
        say(QStringLiteral("inform: ") + LauncherController::dataPathCriticalMessage());
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    model.setLoginStatus(LauncherModel::LoginSucceeded);
    QObject::connect(&controller, &LauncherController::UpdateMessageEventSignal, &app,
                     [](const QString& rqstrMessage) { say(QStringLiteral("message: ") + rqstrMessage); });

    if (args.first() == QLatin1String("update"))
    {
        bool bLocal = false;
        bool bDownloading = false;
        QObject::connect(&controller, &LauncherController::LocalUpdateFoundSignal, &app,
                         [&] { bLocal = true; });
        QObject::connect(&controller, &LauncherController::RemoteUpdateQueryFinishSignal, &app,
                         [&]
                         {
                             if (bLocal)
                             {
                                 say(QStringLiteral("local"));
                                 QCoreApplication::exit(0);
                                 return;
                             }
                             bDownloading = true;
                             controller.StartUpdateDownload();
                         });
        QObject::connect(&controller, &LauncherController::RemoteUpdateQueryErrorSignal, &app,
                         [](QNetworkReply::NetworkError eCode)
                         {
                             say(QStringLiteral("query-error: %1").arg(int(eCode)));
                             QCoreApplication::exit(1);
                         });
        // the query is over without an update: the button to ask again is back
        QObject::connect(&controller, &LauncherController::ActivateUpdateQueryButtonSignal, &app,
                         [&](bool bActivate, const QString&)
                         {
                             if (bActivate && !bDownloading)
                                 QTimer::singleShot(0, &app,
                                                    [&]
                                                    {
                                                        if (!bDownloading)
                                                            QCoreApplication::exit(1);
                                                    });
                         });
        QObject::connect(&controller, &LauncherController::RemoteUpdateDownloadCompletedSignal, &app,
                         []
                         {
                             say(QStringLiteral("completed"));
                             QCoreApplication::exit(0);
                         });
        // a run that stopped gives the Download button back
        QObject::connect(&controller, &LauncherController::ActivateUpdateDownloadButtonSignal, &app,
                         [](bool bActivate, const QString& rqstrLabel)
                         {
                             if (bActivate && rqstrLabel == QLatin1String("Download"))
                             {
                                 say(QStringLiteral("stopped"));
                                 QCoreApplication::exit(1);
                             }
                         });
        QTimer::singleShot(0, &app, [&] { controller.CheckForUpdates(); });
        return app.exec();
    }

    // mods: done when the queue has run empty
    QObject::connect(&controller, &LauncherController::DownloadModQueueSizeSignal, &app,
                     [&](long lSize)
                     {
                         if (lSize == 0)
                             QTimer::singleShot(0, &app,
                                                [&] { QCoreApplication::exit(prompts.modsArrived ? 0 : 1); });
                     });
    QTimer::singleShot(0, &app,
                       [&]
                       {
                           bool bStarted = false;
                           for (const QString& rqstrUrl : args.mid(1))
                               bStarted = controller.StartModDownload(QUrl(rqstrUrl)) || bStarted;
                           if (!bStarted)
                           {
                               say(QStringLiteral("not-started"));
                               QCoreApplication::exit(1);
                           }
                       });
    return app.exec();
}
