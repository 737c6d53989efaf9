#include "controller/TlsTrust.h"

#include "net/transport/TLS_Encryption.h"

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace TlsTrust
{

bool AddCaFile(const QString& rqstrPemFile, QString& rqstrError)
{
    QFile file(rqstrPemFile);
    if (!file.open(QIODevice::ReadOnly))
    {
        rqstrError = QStringLiteral("%1 cannot be read: %2").arg(rqstrPemFile, file.errorString());
        return false;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty())
    {
        rqstrError = QStringLiteral("%1 holds no PEM certificate").arg(rqstrPemFile);
        return false;
    }

    // Adding to the default configuration turns off Qt's loading of the system
    // store on demand, so the system certificates are listed along with ours.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = configuration.caCertificates();
    if (roots.isEmpty())
        roots = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : extra)
        if (!roots.contains(certificate))
            roots.append(certificate);
    configuration.setCaCertificates(roots);
    QSslConfiguration::setDefaultConfiguration(configuration);

    nVorn::TLS_Encryption::SetExtraTrustFile(QFile::encodeName(rqstrPemFile).toStdString());
    return true;
}

} // namespace TlsTrust
