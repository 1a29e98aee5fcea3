// The decoders of the services' answers take any body: they decode it or fail with their own
// error, never otherwise; what they decode encodes and decodes again to the same value.
#include "FuzzInput.h"
#include "account/CasResponse.h"
#include "account/CorvaneCodingError.h"
#include "account/CorvaneJSON.h"
#include "account/internal/AuthClient.h"
#include "account/internal/CorvaneDeprecationParser.h"
#include "autoplumet/ClipboardItem.h"
#include "notes/NotesServiceWire.h"

namespace {

template <typename T>
void roundTrip(const QByteArray &body)
{
    std::optional<T> decoded;
    try {
        decoded = CorvaneJSON::decoder().decode<T>(body);
    } catch (const CorvaneCodingError &) {
        return;
    }
    QByteArray encoded;
    try {
        encoded = CorvaneJSON::encoder().encode(*decoded);
    } catch (const CorvaneCodingError &) {
        return; // a value the encoder refuses (a date it cannot write) is reported, not written
    }
    const T again = CorvaneJSON::decoder().decode<T>(encoded);
    if (CorvaneJSON::encoder().encode(again) != encoded)
        FuzzInput::fail("decode(encode(x)) differs", QString::fromUtf8(body), QString::fromUtf8(encoded));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 8) {
    case 0: roundTrip<CasResponse>(body); break;
    case 1: roundTrip<AuthClient::AppleAuthcodeResponse>(body); break;
    case 2: roundTrip<AuthClient::AppDataTokenResponse>(body); break;
    case 3: (void)AuthClient::ErrorPayload::read(body); break;
    case 4: (void)CorvaneDeprecationParser::parse(QString::fromUtf8(body)); break;
    case 5: try { (void)PlumetListWireResponse::decode(body);
        } catch (const NotesServiceDecodeError &) {
        }
        (void)NotesServiceWire::parseErrorMessage(body);
        break;
    case 6: (void)ClipboardItem::decodeList(body); break;
    case 7: {
        // The service's dates: what the reader takes, the writer writes back the same.
        const QString text = QString::fromUtf8(body);
        if (const std::optional<QDateTime> date = CorvaneJSON::parseDate(text)) {
            const QString written = CorvaneJSON::formatDate(*date);
            if (CorvaneJSON::parseDate(written) != date)
                FuzzInput::fail("a written date reads back differently", text, written);
        }
        break;
    }
    }
    return 0;
}
