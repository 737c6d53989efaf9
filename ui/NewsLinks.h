#pragma once

#include <QStringList>
#include <QUrl>

// Where a link clicked in the news strip leads. The strip shows the product's
// own pages only; a page from elsewhere opens in the desktop's browser, and
// nothing that is not a web address is loaded or opened at all.
namespace newslinks
{

enum class LinkAction
{
    // followed in the strip: https to one of the strip's own hosts
    ShowInStrip,
    // a mod package over http(s): fetched into the packages folder
    DownloadMod,
    // any other http(s) page: the desktop's browser
    OpenInBrowser,
    // file:, data:, javascript: and every other scheme, or no host
    Ignore,
};

// `stripHosts`: the web service's and the account web site's host names.
LinkAction decide(const QUrl& url, const QStringList& stripHosts);

// The host of a service's base address, for `stripHosts`; empty when it has none.
QString hostOf(const QString& serviceUrl);

} // namespace newslinks
