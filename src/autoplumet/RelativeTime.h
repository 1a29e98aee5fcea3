#pragma once

#include <QDateTime>
#include <QString>

// How long ago something happened, in the few words a history row has room for: "just now",
// "5 min ago", "3 hr ago", "2 days ago", "1 wk ago", "4 mo ago", "2 yr ago". A time in the future
// (another device's clock running ahead) reads "just now".
namespace RelativeTime {

QString text(const QDateTime &then, const QDateTime &now);

} // namespace RelativeTime
