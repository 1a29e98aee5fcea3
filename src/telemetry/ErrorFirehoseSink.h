#pragma once

#include "foundation/ErrorTelemetryHook.h"
#include "telemetry/ErrorFirehoseClient.h"

// The logging facade's warnings and errors, handed to an error-telemetry client that outlives
// this sink.
class ErrorFirehoseSink : public ErrorTelemetrySink
{
public:
    explicit ErrorFirehoseSink(ErrorFirehoseClient &client)
        : m_client(client)
    {
    }

    void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                           const std::optional<QString> &specId) override
    {
        m_client.observeFromFacade(level, event, fields, specId);
    }

private:
    ErrorFirehoseClient &m_client;
};
