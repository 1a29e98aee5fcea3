/*
 * Draws bytes from OpenSSL's RAND_bytes and encodes them as base64url. A failed draw ends the
 * process instead of returning fewer or weaker bytes.
 */
#include "account/internal/SecureRandom.h"

#include "account/internal/Base64URL.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace SecureRandom {

QByteArray bytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray out(count, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success; any other result aborts.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1) {
        std::fputs("Plumetta: the secure random source failed; stopping.\n", stderr);
        std::abort();
    }
    return out;
}

QString urlSafeString(int byteCount) { return Base64URL::encode(bytes(byteCount)); }

} // namespace SecureRandom
