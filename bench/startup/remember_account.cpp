// Keeps an account as a "Remember" login does, so that the start-up benchmark
// can measure the launcher with a start-up login to make:
//   remember_account <user-data folder> <e-mail> <password>
#include "controller/RememberedCredentials.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: remember_account <user-data folder> <e-mail> <password>\n");
        return 2;
    }
    RememberedAccount account;
    account.email = QString::fromLocal8Bit(argv[2]);
    account.password = QString::fromLocal8Bit(argv[3]);
    RememberedCredentials credentials;
    int result = 1;
    QObject::connect(&credentials, &RememberedCredentials::saved,
                     [&result](bool bRecordKept, bool bPasswordKept)
                     {
                         result = bRecordKept && bPasswordKept ? 0 : 1;
                         QCoreApplication::quit();
                     });
    credentials.save(QString::fromLocal8Bit(argv[1]), account);
    app.exec();
    if (result != 0)
        std::fprintf(stderr, "remember_account: the account or its password could not be kept\n");
    return result;
}
