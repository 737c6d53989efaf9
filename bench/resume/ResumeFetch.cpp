// Fetches one URL into a file with the transfer engine, continuing the part
// an earlier run left beside it, and says how it ended:
//
//   resume_fetch URL TARGET [CA-FILE [SHA-256]]
//
// Prints "delivered resumed-from=<bytes> bytes=<bytes>" and exits 0 when the
// file arrived whole (and with that digest, when one is given); else prints
// what went wrong and exits 1. CA-FILE is trusted besides the system's roots.
#include "controller/TlsTrust.h"
#include "controller/TransferEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
    {
        std::fprintf(stderr, "usage: resume_fetch URL TARGET [CA-FILE [SHA-256]]\n");
        return 2;
    }
    QString qstrError;
    if (args.size() > 3 && !args.at(3).isEmpty() && !TlsTrust::AddCaFile(args.at(3), qstrError))
    {
        std::fprintf(stderr, "%s\n", qPrintable(qstrError));
        return 2;
    }
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(args.at(1));
    request.targetPath = QFileInfo(args.at(2)).absoluteFilePath();
    request.confinedTo = QFileInfo(request.targetPath).path();
    request.resume = true;
    if (args.size() > 4)
        request.expectedSha256 = args.at(4).toLatin1();
    int iExit = 1;
    QObject::connect(&engine, &TransferEngine::finished, &app,
                     [&](const TransferResult& rResult)
                     {
                         if (rResult.delivered())
                             std::printf("delivered resumed-from=%lld bytes=%lld\n",
                                         static_cast<long long>(rResult.resumedFrom),
                                         static_cast<long long>(rResult.bytes));
                         else
                             std::printf("failed status=%d: %s\n", rResult.httpStatus,
                                         qPrintable(rResult.detail));
                         iExit = rResult.delivered() ? 0 : 1;
                         app.quit();
                     });
    engine.start(request);
    app.exec();
    return iExit;
}
