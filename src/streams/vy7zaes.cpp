/*
 * Turns a password into an AES-256 key, translates between a coder's property bytes and
 * Vy7zAesParams, and runs AES-256-CBC over whole blocks. When reading, parseProperties() yields
 * the salt, IV and cycle count, deriveKey() makes the key from the salt and count, and
 * Vy7zAesCbc::start() takes that key with the IV before update() is called. When writing,
 * properties() stores the same parameters in the form parseProperties() accepts. Buffers that held
 * the password are wiped before the functions here return.
 */
#include "vy7zaes_p.h"

#include "core/vypack_p.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace {

// The bytes of one round (salt, password, counter), repeated in a buffer so
// that libcrypto hashes many rounds per call: one call a round costs more
// than the hashing itself.
constexpr int RoundsPerBatch = 2048;
constexpr int CounterSize = 8;

struct DigestFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// One SHA-256 runs over all the rounds, so the digest depends on every counter value in order. The
// key buffer must have room for KeySize bytes.
bool hashRounds(const QByteArray &salt, const QByteArray &password, int cyclesPower, unsigned char *key)
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return false;
    const int unit = salt.size() + password.size() + CounterSize;
    const quint64 rounds = quint64(1) << cyclesPower;
    // Both numbers are powers of two, so batches fill the rounds exactly: a power of 19 gives
    // 524288 rounds in 256 calls, a power of 4 gives 16 rounds in one.
    const int batch = int(qMin<quint64>(rounds, RoundsPerBatch));
    QByteArray buffer(unit * batch, '\0');
    for (int i = 0; i < batch; ++i) {
        char *at = buffer.data() + i * unit;
        memcpy(at, salt.constData(), size_t(salt.size()));
        memcpy(at + salt.size(), password.constData(), size_t(password.size()));
    }
    bool ok = true;
    for (quint64 round = 0; ok && round < rounds; round += quint64(batch)) {
        // Only the counters change between batches; they are written low byte first, so round 258
        // ends in 02 01 and six zeros.
        for (int i = 0; i < batch; ++i) {
            quint64 counter = round + quint64(i);
            unsigned char *at = reinterpret_cast<unsigned char *>(buffer.data()) + i * unit + unit - CounterSize;
            for (int b = 0; b < CounterSize; ++b, counter >>= 8)
                at[b] = static_cast<unsigned char>(counter);
        }
        ok = EVP_DigestUpdate(ctx.get(), buffer.constData(), size_t(buffer.size())) == 1;
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), key, &length) == 1 && length == Vy7zAes::KeySize;
    vypackWipe(buffer);
    return ok;
}

} // namespace

bool Vy7zAes::parseProperties(const QVector<unsigned char> &properties, Vy7zAesParams *params)
{
    *params = Vy7zAesParams();
    // Zeroed to full length first, so that a shorter stored IV copied over its start is already
    // padded.
    params->iv = QByteArray(BlockSize, '\0');
    if (properties.isEmpty())
        return false;
    const unsigned first = properties.at(0);
    params->cyclesPower = int(first & 0x3F);
    if (params->cyclesPower > MaxCyclesPower && params->cyclesPower != RawKeyCycles)
        return false;
    // Neither a salt nor an IV is flagged, so there is no size byte and anything after the first
    // byte is refused.
    if ((first & 0xC0) == 0)
        return properties.size() == 1;
    if (properties.size() < 2)
        return false;
    const unsigned second = properties.at(1);
    // Each size is its flag bit plus a nibble, which reaches 16. For 53 07 the salt has 0 + 0
    // bytes and the IV 1 + 7 = 8, so 10 property bytes are required.
    const int saltSize = int(((first >> 7) & 1) + (second >> 4));
    const int ivSize = int(((first >> 6) & 1) + (second & 0x0F));
    if (properties.size() != 2 + saltSize + ivSize)
        return false;
    const char *p = reinterpret_cast<const char *>(properties.constData()) + 2;
    params->salt = QByteArray(p, saltSize);
    memcpy(params->iv.data(), p + saltSize, size_t(ivSize));
    return true;
}

bool Vy7zAes::deriveKey(const QString &password, const Vy7zAesParams &params, QByteArray *key)
{
    QByteArray utf16(password.size() * 2, '\0');
    for (int i = 0; i < password.size(); ++i) {
        const ushort unit = password.at(i).unicode();
        utf16[2 * i] = char(unit & 0xFF);
        utf16[2 * i + 1] = char(unit >> 8);
    }
    // Also sets the length to KeySize, which both branches below rely on when writing through
    // data().
    key->fill('\0', KeySize);
    bool ok = true;
    if (params.cyclesPower == RawKeyCycles) {
        // Salt and password side by side, cut or padded with zeros.
        const int fromSalt = qMin(params.salt.size(), KeySize);
        // A 16-byte salt leaves room for 16 password bytes, that is 8 UTF-16 units; the rest is
        // dropped.
        memcpy(key->data(), params.salt.constData(), size_t(fromSalt));
        memcpy(key->data() + fromSalt, utf16.constData(), size_t(qMin(utf16.size(), KeySize - fromSalt)));
    } else {
        ok = hashRounds(params.salt, utf16, params.cyclesPower, reinterpret_cast<unsigned char *>(key->data()));
    }
    vypackWipe(utf16);
    if (!ok)
        vypackWipe(*key);
    return ok;
}

struct Vy7zAesCbc::Private
{
    EVP_CIPHER_CTX *ctx = nullptr;
};

Vy7zAesCbc::Vy7zAesCbc(bool encrypting)
    : d(new Private)
    , m_encrypting(encrypting)
{
}

Vy7zAesCbc::~Vy7zAesCbc()
{
    // Freeing clears the key schedule.
    EVP_CIPHER_CTX_free(d->ctx);
}

bool Vy7zAesCbc::start(const QByteArray &key, const QByteArray &iv)
{
    if (key.size() != Vy7zAes::KeySize || iv.size() != Vy7zAes::BlockSize)
        return false;
    // The context is kept between calls, so a later start() begins a new stream with it.
    if (!d->ctx)
        d->ctx = EVP_CIPHER_CTX_new();
    if (!d->ctx)
        return false;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    // 7-Zip pads to whole blocks itself, not by PKCS#7.
    return EVP_CipherInit_ex(d->ctx, EVP_aes_256_cbc(), nullptr, k, v, m_encrypting ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(d->ctx, 0) == 1;
}

// The chaining state stays in the context, so successive calls continue one stream. With padding
// off, whole blocks in give the same number of bytes out, which the last check confirms.
bool Vy7zAesCbc::update(const char *in, char *out, int size)
{
    if (!d->ctx || size % Vy7zAes::BlockSize != 0)
        return false;
    int written = 0;
    return EVP_CipherUpdate(d->ctx, reinterpret_cast<unsigned char *>(out), &written,
               reinterpret_cast<const unsigned char *>(in), size)
        == 1
        && written == size;
}

QVector<unsigned char> Vy7zAes::properties(const Vy7zAesParams &params)
{
    const int saltSize = qMin(params.salt.size(), BlockSize);
    const int ivSize = qMin(params.iv.size(), BlockSize);
    QVector<unsigned char> out;
    out.append(
        static_cast<unsigned char>((params.cyclesPower & 0x3F) | (saltSize > 0 ? 0x80 : 0) | (ivSize > 0 ? 0x40 : 0)));
    if (saltSize == 0 && ivSize == 0)
        return out;
    // Sizes are stored less one, as the flag supplies the missing one: a 16-byte IV without salt
    // gives 0F here, after a first byte of 53 for 19 cycles.
    out.append(static_cast<unsigned char>(((saltSize > 0 ? saltSize - 1 : 0) << 4) | (ivSize > 0 ? ivSize - 1 : 0)));
    for (int i = 0; i < saltSize; ++i)
        out.append(static_cast<unsigned char>(params.salt.at(i)));
    for (int i = 0; i < ivSize; ++i)
        out.append(static_cast<unsigned char>(params.iv.at(i)));
    return out;
}

bool Vy7zAes::randomBytes(int size, QByteArray *out)
{
    out->resize(size);
    return RAND_bytes(reinterpret_cast<unsigned char *>(out->data()), size) == 1;
}
