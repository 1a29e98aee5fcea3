#pragma once

#include <QObject>
#include <QStringList>

// One running copy per user. The first process becomes the primary and listens on a private
// channel; a later one hands its messages (an "activate" request or a URL) to the primary and
// exits. Messages are plain text lines, outside input to the primary.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Primary,   // this process now owns the channel
        Secondary, // another process of this user owns it
        Failed     // the channel could not be set up at all
    };

    using QObject::QObject;
    ~SingleInstance() override = default;

    virtual Claim claim() = 0;
    // Hands the messages to the running primary; true once the primary has taken them.
    virtual bool sendToPrimary(const QStringList &messages) = 0;
    // Becomes the primary as soon as the current one has gone (used by the reset relaunch,
    // whose new copy starts while the old one is still quitting).
    virtual void takeOverWhenFree() = 0;
    virtual bool isPrimary() const = 0;

Q_SIGNALS:
    // On the primary, once per message of a secondary, in the order they were sent.
    void messageReceived(const QString &message);
    // After takeOverWhenFree() succeeded.
    void becamePrimary();
};
