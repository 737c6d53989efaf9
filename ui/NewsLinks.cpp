/*
 * Classifies a clicked URL by scheme and host. Invalid, non-web or hostless addresses are ignored.
 * Mod package links are checked next. https links to a strip host stay in the strip, and anything
 * else goes to the browser.
 */
#include "ui/NewsLinks.h"

#include "controller/ModPackage.h"

namespace newslinks
{

LinkAction decide(const QUrl& url, const QStringList& stripHosts)
{
    // QUrl keeps schemes and host names in lower case
    const QString scheme = url.scheme();
    const bool bHttps = scheme == QLatin1String("https");
    if (!url.isValid() || (!bHttps && scheme != QLatin1String("http")) || url.host().isEmpty())
        return LinkAction::Ignore;
    // Checked before the strip hosts, so a package link is downloaded even on a strip host or over
    // plain http.
    if (modpackage::isModPackageLink(url))
        return LinkAction::DownloadMod;
    if (bHttps)
        for (const QString& rHost : stripHosts)
            if (!rHost.isEmpty() && url.host().compare(rHost, Qt::CaseInsensitive) == 0)
                return LinkAction::ShowInStrip;
    return LinkAction::OpenInBrowser;
}

QString hostOf(const QString& serviceUrl)
{
    return QUrl(serviceUrl).host();
}

} // namespace newslinks
