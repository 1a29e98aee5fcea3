#pragma once

#include <QString>
#include <QUrl>

// Pages of the maker's web site that Settings opens in the default browser.
namespace SettingsLinks {

// The page at `path` (with an optional query and fragment) on the configured web site; an empty
// QUrl when no web site is configured.
QUrl page(const QString &path, const QString &query = {}, const QString &fragment = {});
// Whether a web site is configured, so that its pages can be opened.
bool isAvailable();
// Opens the page; nothing happens without a web site.
void open(const QString &path, const QString &query = {}, const QString &fragment = {});

} // namespace SettingsLinks
